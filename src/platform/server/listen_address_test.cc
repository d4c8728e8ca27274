/*
 * Runs splitHostPort over a table of good and bad addresses, comparing the error text for each and
 * the parts where the split succeeds.
 */
#include "platform/server/listen_address.h"

#include <gtest/gtest.h>

namespace vessard::http {
namespace {

// The rows sit on both sides of the port limit: 65535 passes and 65536 fails.
TEST(SplitHostPort, Table) {
  struct Case {
    const char* address;
    const char* host;
    int port;
    const char* error;  // "" for success
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, ""},
      {":8080", "", 8080, ""},
      {"[::1]:8443", "::1", 8443, ""},
      {"[::]:0", "::", 0, ""},
      {"localhost:65535", "localhost", 65535, ""},
      {"127.0.0.1:", "127.0.0.1", 0, ""},
      {"8443", "", 0, "address 8443: missing port in address"},
      {"", "", 0, "address : missing port in address"},
      {"[::1]", "", 0, "address [::1]: missing port in address"},
      {"[::1", "", 0, "address [::1: missing ']' in address"},
      {"::1:80", "", 0, "address ::1:80: too many colons in address"},
      {"[::1]x:80", "", 0, "address [::1]x:80: too many colons in address"},
      {":65536", "", 0, "address :65536: invalid port"},
      {":99999", "", 0, "address :99999: invalid port"},
      {":-1", "", 0, "address :-1: invalid port"},
      {":http", "", 0, "address :http: invalid port"},
      {":80x", "", 0, "address :80x: invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto [hp, err] = splitHostPort(c.address);
    // Success is written as "" in the table, so this also checks that an Error holding no failure
    // has an empty text.
    EXPECT_EQ(err.text(), c.error);
    // The host and port columns count only for rows that succeed; in the others they are
    // placeholders.
    if (!err) {
      EXPECT_EQ(hp.host, c.host);
      EXPECT_EQ(hp.port, c.port);
    }
  }
}

}  // namespace
}  // namespace vessard::http

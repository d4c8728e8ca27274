/*
 * Runs adminAnswer() over a table of request heads and takes each answer apart as text. The status
 * line and body are compared with the table, and the fields that every answer must carry are
 * searched for in the header block. Two cases get an extra check, chosen by their name.
 */
#include "platform/admin/admin_answer.h"

#include <gtest/gtest.h>

namespace vessard::admin {
namespace {

// The metrics case runs with draining set, which shows that a drain changes only the health
// answer. A body of "" in the HEAD cases means that nothing may follow the empty line.
TEST(AdminAnswer, Table) {
  struct Case {
    const char* name;
    const char* head;
    bool draining;
    const char* statusLine;
    const char* body;  // what follows the empty line
  } cases[] = {
      {"health", "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", false, "HTTP/1.1 200 OK", "ok\n"},
      {"health, HTTP/1.0 as balancers send it", "GET /healthz HTTP/1.0\r\n\r\n", false,
       "HTTP/1.1 200 OK", "ok\n"},
      {"health with a query", "GET /healthz?from=lb HTTP/1.1\r\n\r\n", false, "HTTP/1.1 200 OK",
       "ok\n"},
      {"health, draining", "GET /healthz HTTP/1.1\r\n\r\n", true,
       "HTTP/1.1 503 Service Unavailable", "draining\n"},
      {"health, HEAD", "HEAD /healthz HTTP/1.1\r\n\r\n", false, "HTTP/1.1 200 OK", ""},
      {"metrics", "GET /metrics HTTP/1.1\r\n\r\n", true, "HTTP/1.1 200 OK", "m 1\n"},
      {"metrics, HEAD", "HEAD /metrics HTTP/1.1\r\n\r\n", false, "HTTP/1.1 200 OK", ""},
      {"other path", "GET /game/x HTTP/1.1\r\n\r\n", false, "HTTP/1.1 404 Not Found",
       "404 page not found\n"},
      {"a trailing slash is another path", "GET /healthz/ HTTP/1.1\r\n\r\n", false,
       "HTTP/1.1 404 Not Found", "404 page not found\n"},
      {"other method", "POST /metrics HTTP/1.1\r\n\r\n", false, "HTTP/1.1 405 Method Not Allowed",
       "405 method not allowed\n"},
      {"other method, other path", "DELETE /x HTTP/1.1\r\n\r\n", false, "HTTP/1.1 404 Not Found",
       "404 page not found\n"},
      {"garbage", "\x16\x03\x01\r\n\r\n", false, "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"no version", "GET /healthz\r\n\r\n", false, "HTTP/1.1 400 Bad Request",
       "400 Bad Request\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stands in for the real metrics with a fixed text of 4 bytes, which the length check below
    // relies on.
    AdminState state{c.draining, [] { return std::string("m 1\n"); }};
    std::string got = adminAnswer(c.head, state);
    EXPECT_EQ(got.substr(0, got.find("\r\n")), c.statusLine);
    std::size_t end = got.find("\r\n\r\n");
    // Without an empty line, end would be npos and the offsets below would be meaningless.
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(got.substr(end + 4), c.body);
    // Keeps the "\r\n" of the last field, so a search for a field with a line break on both sides
    // also finds the last one.
    std::string fields = got.substr(0, end + 2);
    EXPECT_NE(fields.find("\r\nConnection: close\r\n"), std::string::npos);
    bool isHead = std::string_view(c.head).starts_with("HEAD");
    // For HEAD the length is that of the body GET would get: 3 for "ok\n", 4 for "m 1\n". The
    // table's empty body cannot supply it, and a HEAD case with another answer would need its own
    // number here.
    std::string wantLength =
        isHead ? (std::string_view(c.head).find("/healthz") != std::string_view::npos ? "3" : "4")
               : std::to_string(std::string_view(c.body).size());
    EXPECT_NE(fields.find("\r\nContent-Length: " + wantLength + "\r\n"), std::string::npos)
        << fields;
    // Tied to the case's name: renaming the case would silently skip this check, and the same
    // holds for the one below.
    if (std::string_view(c.name) == "metrics") {
      EXPECT_NE(fields.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    }
    if (std::string_view(c.name) == "other method") {
      EXPECT_NE(fields.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vessard::admin

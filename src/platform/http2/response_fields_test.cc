/*
 * Checks the built header block as text. fieldsOf makes the handler's fields, ResponseFields
 * builds the block from them, and lines turns each entry into "name: value" for comparison with
 * the expected list, order included. One test runs a table of small answers, the other a block too
 * large for the inline storage.
 */
#include "platform/http2/response_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessard::http2 {
namespace {

http::Headers fieldsOf(const std::vector<std::pair<std::string, std::string>>& list) {
  http::Headers h;
  for (const auto& [name, value] : list) h.add(name, value);
  return h;
}

std::vector<std::string> lines(const ResponseFields& f) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const nghttp2_nv& nv = f.data()[i];
    std::string name(reinterpret_cast<const char*>(nv.name), nv.namelen);
    std::string value(reinterpret_cast<const char*>(nv.value), nv.valuelen);
    // The current date changes between runs, so a date value other than "fixed" becomes "date:
    // (now)"; the case that sets its own date uses "fixed" to be told apart.
    out.push_back(name == "date" && value != "fixed" ? "date: (now)" : name + ": " + value);
  }
  return out;
}

TEST(ResponseFields, Block) {
  struct Case {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> fields;
    std::int64_t length;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"status and date only", 404, {}, -1, {":status: 404", "date: (now)"}},
      {"names lower-cased, order kept",
       200,
       {{"Content-Type", "text/plain"}, {"X-A", "1"}, {"x-a", "2"}},
       -1,
       {":status: 200", "content-type: text/plain", "x-a: 1", "x-a: 2", "date: (now)"}},
      {"connection-specific fields left out",
       200,
       {{"Connection", "close"},
        {"Keep-Alive", "5"},
        {"Proxy-Connection", "x"},
        {"Transfer-Encoding", "chunked"},
        {"Upgrade", "h2c"},
        {"Vary", "x"}},
       -1,
       {":status: 200", "vary: x", "date: (now)"}},
      {"handler's own date kept", 200, {{"Date", "fixed"}}, -1, {":status: 200", "date: fixed"}},
      {"content-length is the one given",
       200,
       {{"Content-Length", "99"}},
       12,
       {":status: 200", "date: (now)", "content-length: 12"}},
      {"content-length dropped when none given",
       304,
       {{"Content-Length", "junk"}},
       -1,
       {":status: 304", "date: (now)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // h is a named local declared before f, because f's entries point at values inside it and
    // lines reads them afterwards.
    http::Headers h = fieldsOf(c.fields);
    ResponseFields f(c.status, h, c.length);
    EXPECT_EQ(lines(f), c.want);
  }
}

TEST(ResponseFields, LongBlockKeepsEveryField) {
  // More fields and longer names than a usual answer has, so the block needs room of its own.
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> want = {":status: 200"};
  // 40 fields pass the 16 of the inline list, and their names, 27 characters plus the number, add
  // up to 10 * 28 + 30 * 29 = 1150 bytes, past the 384 inline ones, so both heap paths run.
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    fields.push_back({"X-A-Rather-Long-Field-Name-" + n, "value " + n});
    want.push_back("x-a-rather-long-field-name-" + n + ": value " + n);
  }
  want.push_back("date: (now)");
  want.push_back("content-length: 7");
  http::Headers h = fieldsOf(fields);
  ResponseFields f(200, h, 7);
  EXPECT_EQ(lines(f), want);
}

}  // namespace
}  // namespace vessard::http2

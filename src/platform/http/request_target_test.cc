/*
 * Checks the parsing of request targets and the escaping of paths with two tables of cases. Each
 * row runs under a SCOPED_TRACE, so a failure names its row. The parse rows pin refused forms as
 * well as accepted ones; the escape rows are also decoded again, which shows that percentDecode
 * undoes escapePath.
 */
#include "platform/http/request_target.h"

#include <gtest/gtest.h>

namespace vessard::http {
namespace {

// Dot segments and escaped slashes are only decoded here, not resolved: /a%20b/%2e%2E/c%2Fd
// becomes /a b/../c/d.
TEST(ParseRequestTarget, Forms) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    bool ok;
    const char* path;
    const char* query;
    bool hasQuery;
    const char* host;
  } cases[] = {
      {"origin", "GET", "/a/b", true, "/a/b", "", false, ""},
      {"query", "GET", "/a?x=1&y=%20", true, "/a", "x=1&y=%20", true, ""},
      {"empty query", "GET", "/a?", true, "/a", "", true, ""},
      {"second question mark stays in query", "GET", "/a?b?c", true, "/a", "b?c", true, ""},
      {"decoded", "GET", "/a%20b/%2e%2E/c%2Fd", true, "/a b/../c/d", "", false, ""},
      {"escape before query only", "GET", "/%41?%zz", true, "/A", "%zz", true, ""},
      {"bad escape", "GET", "/a%zzb", false, "", "", false, ""},
      {"truncated escape", "GET", "/a%2", false, "", "", false, ""},
      {"lone percent", "GET", "/a%", false, "", "", false, ""},
      {"star", "OPTIONS", "*", true, "*", "", false, ""},
      {"absolute", "GET", "http://example.com:81/x/y?z", true, "/x/y", "z", true, "example.com:81"},
      {"absolute without path", "GET", "https://example.com", true, "", "", false, "example.com"},
      {"absolute userinfo dropped", "GET", "http://u:p@h/x", true, "/x", "", false, "h"},
      {"absolute bad escape", "GET", "http://h/%g0", false, "", "", false, "h"},
      {"connect authority", "CONNECT", "example.com:443", true, "", "", false, "example.com:443"},
      {"connect path", "CONNECT", "/a//b", true, "/a//b", "", false, ""},
      {"relative", "GET", "a/b", false, "", "", false, ""},
      {"scheme without slashes", "GET", "mailto:x", false, "", "", false, ""},
      {"authority for GET", "GET", "example.com:443", false, "", "", false, ""},
      {"empty", "GET", "", false, "", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    // Old values show that parsing clears fields the target does not set: for /a/b both must come
    // back empty.
    r.rawQuery = "stale";
    r.host = "stale";
    ASSERT_EQ(parseRequestTarget(c.method, c.target, r), c.ok);
    // The fields of a refused target are not compared, since parsing may stop after filling some:
    // the row with /%g0 fails on the escape when host is already h.
    if (!c.ok) continue;
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.rawQuery, c.query);
    EXPECT_EQ(r.hasQuery, c.hasQuery);
    EXPECT_EQ(r.host, c.host);
  }
}

TEST(EscapePath, KeepsPathCharactersAndEscapesTheRest) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/a/b-c_d.e~f", "/a/b-c_d.e~f"},
      {"/a b", "/a%20b"},
      {"/a?b#c", "/a%3Fb%23c"},
      {"/100%", "/100%25"},
      {"/x\r\nSet-Cookie: y", "/x%0D%0ASet-Cookie:%20y"},
      {"/\xc3\xa9", "/%C3%A9"},
      {"/!$&'()*+,;=:@", "/!$&'()*+,;=:@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escapePath(c.in), c.want);
    std::string back;
    // /100% must escape to /100%25, or decoding would refuse the lone % at the end.
    ASSERT_TRUE(percentDecode(escapePath(c.in), back));
    EXPECT_EQ(back, c.in);
  }
}

}  // namespace
}  // namespace vessard::http

/*
 * Runs targets through parseRequestTarget and then decideRoute, comparing the decision and the
 * redirect location. Going through the real parser means the rows cover decoding and routing
 * together, for instance an escaped .. that must be seen as a dot segment.
 */
#include "platform/http/route_decision.h"

#include <gtest/gtest.h>

#include "platform/http/request_target.h"

namespace vessard::http {
namespace {

// The rows fix that cleaning touches only the path: /a/%2E/b?q=%2e redirects to /a/b?q=%2e, with
// the query still escaped. An empty query keeps its mark, so /a/..? goes to /?.
TEST(DecideRoute, Table) {
  using K = RouteDecision::Kind;
  struct Case {
    const char* method;
    const char* target;
    K kind;
    const char* location;
  } cases[] = {
      {"GET", "/", K::kHandler, ""},
      {"GET", "/a/b.txt", K::kHandler, ""},
      {"GET", "/a/b/", K::kHandler, ""},
      {"FOO", "/a", K::kHandler, ""},
      {"OPTIONS", "*", K::kOptionsStar, ""},
      {"GET", "*", K::kBadStar, ""},
      {"HEAD", "*", K::kBadStar, ""},
      {"CONNECT", "example.com:443", K::kNotFound, ""},
      {"CONNECT", "/a/../b", K::kHandler, ""},
      {"GET", "/a/../b", K::kRedirect, "/b"},
      {"GET", "//a//b", K::kRedirect, "/a/b"},
      {"GET", "/a/./b/", K::kRedirect, "/a/b/"},
      {"GET", "/a/..", K::kRedirect, "/"},
      {"GET", "/a/../", K::kRedirect, "/"},
      {"GET", "/..", K::kRedirect, "/"},
      {"GET", "/../a/", K::kRedirect, "/a/"},
      {"GET", "/a/.", K::kRedirect, "/a"},
      {"GET", "/a//?x=1", K::kRedirect, "/a/?x=1"},
      {"GET", "/a/..?", K::kRedirect, "/?"},
      {"GET", "/%2e%2e/x%20y", K::kRedirect, "/x%20y"},
      {"GET", "/a/%2E/b?q=%2e", K::kRedirect, "/a/b?q=%2e"},
      {"GET", "//x%0d%0aSet-Cookie:%20a", K::kRedirect, "/x%0D%0ASet-Cookie:%20a"},
      {"GET", "http://h", K::kRedirect, "/"},
      {"GET", "http://h/a/../b?c", K::kRedirect, "/b?c"},
      {"GET", "http://h/a", K::kHandler, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Request r;
    // decideRoute reads method and target as well as the parsed fields, and the parser does not
    // fill these two.
    r.method = c.method;
    r.target = c.target;
    ASSERT_TRUE(parseRequestTarget(c.method, c.target, r));
    RouteDecision d = decideRoute(r);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.location, c.location);
  }
}

}  // namespace
}  // namespace vessard::http

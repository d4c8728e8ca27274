/*
 * Checks compiling and matching against RE2 itself. The error cases compare whole messages, RE2's
 * reason included, so a change in its wording shows up here. The matching cases compile an
 * expression first and then search a text with it.
 */
#include "config/expression.h"

#include <gtest/gtest.h>

namespace vessard {
namespace {

TEST(CompileExpression, ErrorsNameTheExpressionAndReason) {
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"a(", "invalid expression \"a(\": missing ): a("},
      {"[z-a]", "invalid expression \"[z-a]\": invalid character class range: z-a"},
      {"x{2,1}", "invalid expression \"x{2,1}\": invalid repetition size: {2,1}"},
      {"(?=x)", "invalid expression \"(?=x)\": invalid perl operator: (?="},
      {"\xff", "invalid expression \"\xff\": invalid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [re, err] = compileExpression(c.text);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), c.want);
    // The expression that failed is not handed back, so a caller must look at the error before
    // dereferencing.
    EXPECT_EQ(re, nullptr);
  }
}

// Without an anchor a match may start anywhere, so secret is found inside maps/secret/a, while
// ^/game/ fails on /x/game/. The dot does not match a newline, so a.b fails in that case.
TEST(MatchesAnywhere, Table) {
  struct Case {
    const char* expr;
    // A std::string, so that the last case can hold a NUL before its x; the search has to go by
    // length to reach the x.
    std::string text;
    bool want;
  } cases[] = {
      {"", "", true},
      {"", "anything", true},
      {"\\.txt$", "a/readme.txt", true},
      {"\\.txt$", "a/readme.txt.bak", false},
      {"^/game/", "/game/x", true},
      {"^/game/", "/x/game/", false},
      {"secret", "maps/secret/a", true},
      {"(?i)GAME", "game", true},
      {"a.b", "a\nb", false},
      {"^http://example\\.org/", "http://example.org/page", true},
      {"x", std::string("\0x", 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expr) + " ~ " + c.text);
    auto [re, err] = compileExpression(c.expr);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(matchesAnywhere(*re, c.text), c.want);
  }
}

TEST(MatchRegexpList, AnyMemberMatches) {
  std::vector<Expression> list;
  for (const char* text : {"^private/", "\\.bak$"}) {
    auto [re, err] = compileExpression(text);
    ASSERT_FALSE(err);
    list.push_back(re);
  }
  EXPECT_TRUE(matchRegexpList(list, "private/a"));
  // The first expression fails here, so the search must go on to the second.
  EXPECT_TRUE(matchRegexpList(list, "x/a.bak"));
  EXPECT_FALSE(matchRegexpList(list, "public/a"));
  EXPECT_FALSE(matchRegexpList({}, "anything"));
}

}  // namespace
}  // namespace vessard

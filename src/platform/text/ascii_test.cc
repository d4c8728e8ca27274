/*
 * Checks the trimming, case-folding and list helpers at their edges: near-letters, non-ASCII
 * bytes, empty pieces and early stops.
 */
#include "platform/text/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessard {
namespace {

TEST(Ascii, TrimAndFold) {
  EXPECT_EQ(trimBlanks(" \t a b \t"), "a b");
  EXPECT_EQ(trimBlanks("\r\na\n"), "\r\na\n") << "only SP and HTAB are blanks";
  EXPECT_EQ(trimSpace("\r\n\v\f a b \t\r"), "a b");
  EXPECT_EQ(trimSpace(" \t "), "");
  EXPECT_TRUE(equalFold("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(equalFold("Content-Length", "Content-Lengt"));
  // '[' is 0x5B and '{' is 0x7B, the same 0x20 apart as 'A' and 'a', so folding by that bit alone
  // would match them.
  EXPECT_FALSE(equalFold("[", "{")) << "only letters fold";
  EXPECT_FALSE(equalFold("\xC3\x84", "\xC3\xA4")) << "bytes above 0x7f never fold";
  EXPECT_EQ(lowerAscii('Q'), 'q');
  // '@' is 0x40, just below 'A', and tests the lower bound of the range.
  EXPECT_EQ(lowerAscii('@'), '@');
}

TEST(Ascii, ListItems) {
  struct Case {
    std::string list;
    std::vector<std::string> want;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a, b ,,c", {"a", " b ", "", "c"}},
      {",", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::string> got;
    // Returning true throughout lets the walk reach the last piece, so the result is true even for
    // an empty list.
    EXPECT_TRUE(forEachListItem(c.list, [&](std::string_view piece) {
      got.emplace_back(piece);
      return true;
    }));
    EXPECT_EQ(got, c.want);
  }
  int seen = 0;
  EXPECT_FALSE(forEachListItem("a,stop,c", [&](std::string_view piece) {
    ++seen;
    return piece != "stop";
  }));
  // The refused piece counts too: "a" and "stop" are visited, "c" is not.
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace vessard

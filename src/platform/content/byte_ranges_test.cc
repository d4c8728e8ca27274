/*
 * Checks the range parser and the range walk against each other. A table sends small values
 * through parseByteRanges and, where the verdict is ranges, replays the same value and size
 * through a ByteRangeWalk to compare the list, the count and the first range. A second test does
 * the same with 100001 pieces, then appends more to see which verdict wins. The verdict has to be
 * checked before the walk is used, since the walk skips a malformed piece without reporting it.
 */
#include "platform/content/byte_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessard::content {
namespace {

using V = RangeVerdict;

// Collects ranges until next returns false. The walk borrows the bytes of value, so the caller's
// string must live through the call. The unit is not checked here: the walk's constructor just
// drops the first six characters, the length of "bytes=".
std::vector<ByteRange> walkAll(std::string_view value, std::int64_t size) {
  std::vector<ByteRange> out;
  ByteRangeWalk walk(value, size);
  for (ByteRange r; walk.next(r);) out.push_back(r);
  return out;
}

// The expected ranges are {start, length} pairs, not first and last: "bytes=3-3" is {3, 1}. The
// list stays empty for the other verdicts, where the loop does not read it.
struct Case {
  const char* name;
  std::string value;
  std::int64_t size;
  RangeVerdict verdict;
  std::vector<ByteRange> ranges;
};

// Sums at size 4: "0-2,1-3" has lengths 3 + 3 = 6, past the size, so the whole content is served,
// while "0-1,1-2" adds up to exactly 4 and stays two ranges. "20-10" is malformed rather than
// dropped because last is compared with first before first is compared with the size.
TEST(ParseByteRanges, Table) {
  const Case cases[] = {
      // The three forms, and their cut to the content.
      {"first byte", "bytes=0-0", 4, V::ranges, {{0, 1}}},
      {"first-last", "bytes=1-2", 4, V::ranges, {{1, 2}}},
      {"open end", "bytes=1-", 4, V::ranges, {{1, 3}}},
      {"suffix", "bytes=-2", 4, V::ranges, {{2, 2}}},
      {"suffix longer than content", "bytes=-10", 4, V::ranges, {{0, 4}}},
      {"suffix equal to content", "bytes=-4", 4, V::ranges, {{0, 4}}},
      {"last past end is cut", "bytes=2-100", 4, V::ranges, {{2, 2}}},
      {"last byte only", "bytes=3-3", 4, V::ranges, {{3, 1}}},
      {"huge last is cut", "bytes=1-99999999999999999999999", 4, V::ranges, {{1, 3}}},
      {"huge suffix is everything", "bytes=-99999999999999999999999", 4, V::ranges, {{0, 4}}},
      {"leading zeros", "bytes=00-01", 4, V::ranges, {{0, 2}}},

      // Several pieces: request order, nothing merged, blanks and empty pieces skipped.
      {"two in order", "bytes=0-0,2-2", 4, V::ranges, {{0, 1}, {2, 1}}},
      {"reversed order kept", "bytes=2-2,0-0", 4, V::ranges, {{2, 1}, {0, 1}}},
      {"adjacent not merged", "bytes=0-1,2-3", 4, V::ranges, {{0, 2}, {2, 2}}},
      {"blanks and tabs trimmed", "bytes= 0-0 ,\t2-2\t", 4, V::ranges, {{0, 1}, {2, 1}}},
      {"empty pieces skipped", "bytes=,0-0,,2-2,", 4, V::ranges, {{0, 1}, {2, 1}}},
      {"dropped piece beside a kept one", "bytes=10-20,1-1", 4, V::ranges, {{1, 1}}},

      // Whole content: no piece at all, or lengths adding up past the size.
      {"nothing after the unit", "bytes=", 4, V::wholeContent, {}},
      {"only empty pieces", "bytes= , ,", 4, V::wholeContent, {}},
      {"repeated ranges exceed the size", "bytes=0-1,0-1,0-1", 4, V::wholeContent, {}},
      {"overlap exceeds the size", "bytes=0-2,1-3", 4, V::wholeContent, {}},
      {"overlap within the size stays", "bytes=0-1,1-2", 4, V::ranges, {{0, 2}, {1, 2}}},
      {"whole twice", "bytes=0-,-4", 4, V::wholeContent, {}},

      // Nothing overlaps.
      {"first at the size", "bytes=4-", 4, V::noOverlap, {}},
      {"first beyond the size", "bytes=10-", 4, V::noOverlap, {}},
      {"first-last beyond", "bytes=10-20", 4, V::noOverlap, {}},
      {"huge first", "bytes=99999999999999999999999-", 4, V::noOverlap, {}},
      {"zero suffix", "bytes=-0", 4, V::noOverlap, {}},
      {"every piece beyond", "bytes=5-6,7-", 4, V::noOverlap, {}},
      {"empty content, open range", "bytes=0-", 0, V::noOverlap, {}},
      {"empty content, suffix", "bytes=-5", 0, V::noOverlap, {}},
      {"empty content, no piece", "bytes=", 0, V::wholeContent, {}},

      // Malformed: one bad piece spoils the value, even beside good or dropped ones.
      {"other unit", "items=0-1", 4, V::malformed, {}},
      {"unit in capitals", "Bytes=0-1", 4, V::malformed, {}},
      {"no equals sign", "bytes 0-1", 4, V::malformed, {}},
      {"empty value", "", 4, V::malformed, {}},
      {"piece without dash", "bytes=5", 4, V::malformed, {}},
      {"dash alone", "bytes=-", 4, V::malformed, {}},
      {"last below first", "bytes=2-1", 4, V::malformed, {}},
      {"last below first beyond the end", "bytes=20-10", 4, V::malformed, {}},
      {"negative first", "bytes=--1", 4, V::malformed, {}},
      {"signed number", "bytes=+1-2", 4, V::malformed, {}},
      {"hex number", "bytes=0x1-2", 4, V::malformed, {}},
      {"letters", "bytes=a-b", 4, V::malformed, {}},
      {"blank inside a piece", "bytes=0 -1", 4, V::malformed, {}},
      {"two dashes", "bytes=0-1-2", 4, V::malformed, {}},
      {"bad piece after a good one", "bytes=0-0,x", 4, V::malformed, {}},
      {"bad piece after a dropped one", "bytes=10-,1-0", 4, V::malformed, {}},
      {"bad piece before a good one", "bytes=3-1,0-0", 4, V::malformed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedRanges got = parseByteRanges(c.value, c.size);
    EXPECT_EQ(got.verdict, c.verdict);
    // The other verdicts come with count 0 and a default first, and front() on their empty list
    // would be undefined, so the row ends here.
    if (c.verdict != V::ranges) continue;
    EXPECT_EQ(walkAll(c.value, c.size), c.ranges);
    EXPECT_EQ(got.count, c.ranges.size());
    EXPECT_EQ(got.first, c.ranges.front());
  }
}

// Many pieces cost nothing per piece: the walk gives them back in order from the value alone.
TEST(ParseByteRanges, ManyPiecesWalkedInOrder) {
  std::string value = "bytes=";
  std::vector<ByteRange> want;
  // Piece i covers bytes 7i to 7i + 2: 0-2, 7-9, 14-16 and so on up to 699993-699995. The lengths
  // add up to 300000, so with a size of 1000000 no piece is dropped and the total stays within the
  // size.
  for (std::int64_t i = 0; i < 100000; ++i) {
    value +=
        (i % 3 == 0 ? " " : "") + std::to_string(i * 7) + "-" + std::to_string(i * 7 + 2) + ",";
    want.push_back({i * 7, 3});
  }
  // The comma left by the loop's last piece separates this suffix, which takes the final two
  // bytes, 999998 and 999999.
  value += "-2";
  want.push_back({1000000 - 2, 2});
  ParsedRanges got = parseByteRanges(value, 1000000);
  // Ends the test on another verdict, as the count and the walk mean something only for ranges.
  ASSERT_EQ(got.verdict, V::ranges);
  EXPECT_EQ(got.count, want.size());
  EXPECT_EQ(walkAll(value, 1000000), want);
  // One malformed piece at the very end still spoils the whole value.
  EXPECT_EQ(parseByteRanges(value + ",x", 1000000).verdict, V::malformed);
  // Past the size in all with the whole content added, yet a malformed piece after that
  // still comes first.
  EXPECT_EQ(parseByteRanges(value + ",0-", 1000000).verdict, V::wholeContent);
  // "0-" would bring the total to 300002 + 1000000, but that is judged only after the loop, while
  // "9-1" returns from inside it.
  EXPECT_EQ(parseByteRanges(value + ",0-,9-1", 1000000).verdict, V::malformed);
}

}  // namespace
}  // namespace vessard::content

// Parses the value of a "Range" request field against the size of the content it applies to.
//
// Only the "bytes=" unit is understood. The pieces after the "=" are split at ',', trimmed of
// blanks and tabs, and empty pieces are skipped. Each piece is "first-last", "first-" or
// "-suffix" in decimal digits only (no sign, no inner blanks). The answer is one of:
// - wholeContent: no piece at all ("bytes=" or only empty pieces), or the pieces' lengths add
//   up to more than the size (repeated or overlapping ranges): serve everything with 200;
// - malformed: another unit, a piece without '-', a non-decimal number, an empty suffix, or a
//   last below its first; one bad piece spoils the whole value;
// - noOverlap: every piece starts at or past the end (a zero suffix, and any piece against
//   empty content, start there too);
// - ranges: the surviving pieces in the order requested, never merged or sorted, a last past
//   the end cut to the final byte and a suffix longer than the content taken as all of it.
// Numbers too large for 64 bits mean "past any end": they saturate rather than fail, so a
// huge first is dropped, a huge last is cut and a huge suffix means the whole content.
//
// The ranges are not stored: parseByteRanges gives the verdict, how many ranges there are and
// the first, and a ByteRangeWalk over the same value yields them one after the other, so a
// value of any number of pieces costs constant memory. Pure functions of their arguments, no
// allocation, safe on any thread; a walk borrows the value's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vessard::content {

// A span of content: length bytes from start, with start + length within the size.
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeVerdict { wholeContent, malformed, noOverlap, ranges };

struct ParsedRanges {
  RangeVerdict verdict = RangeVerdict::wholeContent;
  std::size_t count = 0;  // for RangeVerdict::ranges: how many, at least one
  ByteRange first;        // for RangeVerdict::ranges: the first of them
};

// size must not be negative.
ParsedRanges parseByteRanges(std::string_view value, std::int64_t size);

// The ranges of a value for which parseByteRanges gave RangeVerdict::ranges with the same
// size, in the order requested. value must outlive the walk.
class ByteRangeWalk {
 public:
  ByteRangeWalk(std::string_view value, std::int64_t size);

  // Fills range with the next one; false once there are no more.
  bool next(ByteRange& range);

 private:
  std::string_view rest;
  std::int64_t size;
};

}  // namespace vessard::content

// The generated Unicode 13.0 tables behind lower.h; unicode_tables.cc is written by
// tools/gen_unicode_tables.py. Both tables are sorted by code point, their ranges never
// overlap, and they are constant data, safe to read from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace vessard {

// Every stride-th code point from lo to hi (both included) maps to itself plus delta; the code
// points between them have no mapping.
struct LowerRange {
  char32_t lo;
  char32_t hi;
  std::uint8_t stride;
  std::int32_t delta;
};

struct CodeRange {
  char32_t lo;
  char32_t hi;
};

// The simple lower-case mapping.
extern const std::span<const LowerRange> lowerRanges;
// The code points of general category Nd.
extern const std::span<const CodeRange> digitRanges;

}  // namespace vessard

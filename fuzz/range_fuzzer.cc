// Feeds arbitrary "Range" values to the byte range parser and checks what every answer must
// hold: kept ranges are non-empty, lie inside the content and add up to no more than its size,
// and walking them gives as many as the parse counted, its first one first.
//
// Input: one byte choosing the size (below 0x80: that many bytes; otherwise the next eight
// bytes, with the sign bit cleared), then the field value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/content/byte_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::int64_t contentSize = data[0];
  std::size_t used = 1;
  if (data[0] >= 0x80) {
    if (size < 9) return 0;
    std::uint64_t bits;
    std::memcpy(&bits, data + 1, sizeof bits);
    contentSize = static_cast<std::int64_t>(bits & INT64_MAX);
    used = 9;
  }
  std::string_view value(reinterpret_cast<const char*>(data + used), size - used);

  auto parsed = vessard::content::parseByteRanges(value, contentSize);
  bool ranges = parsed.verdict == vessard::content::RangeVerdict::ranges;
  if (ranges == (parsed.count == 0)) std::abort();
  if (!ranges) return 0;
  vessard::content::ByteRangeWalk walk(value, contentSize);
  std::size_t count = 0;
  std::int64_t total = 0;
  for (vessard::content::ByteRange r; walk.next(r); ++count) {
    if (count == 0 && !(r == parsed.first)) std::abort();
    if (r.start < 0 || r.length <= 0 || r.start >= contentSize) std::abort();
    if (r.length > contentSize - r.start) std::abort();
    if (r.length > contentSize - total) std::abort();
    total += r.length;
  }
  if (count != parsed.count) std::abort();
  return 0;
}

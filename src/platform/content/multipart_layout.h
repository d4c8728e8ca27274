// The framing of a multipart/byteranges body (RFC 7233 appendix A, RFC 2046 section 5.1):
//
//   --BOUNDARY CRLF                     (later parts: CRLF --BOUNDARY CRLF)
//   Content-Range: bytes FIRST-LAST/SIZE CRLF
//   Content-Type: TYPE CRLF              (left out when the type is empty)
//   CRLF
//   the range's bytes
//   ... one such part per range, in the order given ...
//   CRLF --BOUNDARY-- CRLF
//
// The boundary is 30 hexadecimal digits from std::random_device (non-deterministic here). The
// layout holds every framing text and the exact length of the whole body, worked out without
// reading the content. A value type; building one is safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content/byte_ranges.h"

namespace vessard::content {

struct MultipartLayout {
  std::string boundary;
  std::vector<std::string> partHeads;  // the text before each range's bytes
  std::string closing;                 // the text after the last range
  std::int64_t contentLength = 0;      // framing plus every range's length

  // The value of the answer's "Content-Type".
  std::string contentType() const;
};

// Lays out the parts for ranges of content of the given size; contentType goes on each part.
MultipartLayout layoutMultipart(const std::vector<ByteRange>& ranges, std::int64_t size,
                                std::string_view contentType, std::string boundary);

// A fresh boundary: 30 lower-case hexadecimal digits from std::random_device.
std::string randomBoundary();

// "bytes FIRST-LAST/SIZE" for a range of content of that size.
std::string contentRangeValue(const ByteRange& range, std::int64_t size);

}  // namespace vessard::content

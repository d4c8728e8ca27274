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
// The boundary is 30 hexadecimal digits from std::random_device (non-deterministic here). A
// layout holds only the boundary and the part type: each part's head is written when it is
// sent, and the length of the whole body is worked out from the ranges by arithmetic, without
// reading the content and without keeping anything per part. A value type; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/content/byte_ranges.h"

namespace vessard::content {

class MultipartLayout {
 public:
  // Parts of content of the given size; partType goes on each part.
  MultipartLayout(std::int64_t size, std::string_view partType, std::string boundary);

  // The value of the answer's "Content-Type".
  std::string contentType() const;

  // Appends the text that goes before a range's bytes; first for the body's first part.
  void appendPartHead(std::string& out, const ByteRange& range, bool first) const;
  // The length of that text, counted without writing it.
  std::int64_t partHeadLength(const ByteRange& range, bool first) const;
  // The text after the last range.
  std::string closing() const;

  // The exact length of the body: framing plus every range's bytes.
  std::int64_t bodyLength(ByteRangeWalk ranges) const;

 private:
  std::int64_t size;
  std::string partType;
  std::string boundary;
  std::int64_t fixedHeadLength;  // a first part's head without its two range numbers
};

// A fresh boundary: 30 lower-case hexadecimal digits from std::random_device.
std::string randomBoundary();

// "bytes FIRST-LAST/SIZE" for a range of content of that size.
std::string contentRangeValue(const ByteRange& range, std::int64_t size);

}  // namespace vessard::content

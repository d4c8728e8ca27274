/*
 * Writes the framing around the ranges of a multipart body and works out the body's length by
 * arithmetic. The constructor sums the bytes that every first part's head shares, partHeadLength
 * adds what varies, and bodyLength adds up heads, ranges and closing. The sums must match the
 * written text byte for byte, because serveContent sends the result as Content-Length before the
 * body.
 */
#include "platform/content/multipart_layout.h"

#include <charconv>
#include <random>

namespace vessard::content {
namespace {

// The leading CRLF ends the boundary line, so that line end is already counted in this constant's
// size.
constexpr std::string_view rangeField = "\r\nContent-Range: bytes ";
constexpr std::string_view typeField = "Content-Type: ";
constexpr std::string_view lineEnd = "\r\n";

// Zero counts as one digit, as it is written "0"; 1000 is divided down to 1 in three steps and
// gives 4. A minus sign would not be counted.
std::int64_t decimalDigits(std::int64_t n) {
  std::int64_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// A 64-bit number needs at most 20 characters, sign included, so the buffer cannot run out and ec
// needs no check.
void appendDecimal(std::string& out, std::int64_t n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

}  // namespace

// The sizes are read through this-> because the parameter boundary has been moved from.
MultipartLayout::MultipartLayout(std::int64_t size, std::string_view partType, std::string boundary)
    : size(size), partType(partType), boundary(std::move(boundary)) {
  // "--" BOUNDARY, the Content-Range line but for FIRST and LAST ("-", "/", SIZE), the
  // optional Content-Type line, and the empty line.
  fixedHeadLength = 2 + static_cast<std::int64_t>(this->boundary.size() + rangeField.size()) + 2 +
                    decimalDigits(size) + static_cast<std::int64_t>(lineEnd.size());
  if (!this->partType.empty()) {
    fixedHeadLength +=
        static_cast<std::int64_t>(typeField.size() + this->partType.size() + lineEnd.size());
  }
  fixedHeadLength += static_cast<std::int64_t>(lineEnd.size());
}

std::string MultipartLayout::contentType() const {
  return "multipart/byteranges; boundary=" + boundary;
}

void MultipartLayout::appendPartHead(std::string& out, const ByteRange& range, bool first) const {
  out.append(first ? "--" : "\r\n--");
  out.append(boundary);
  out.append(rangeField);
  appendDecimal(out, range.start);
  out.push_back('-');
  // The last byte is inclusive, so the range must not be empty.
  appendDecimal(out, range.start + range.length - 1);
  out.push_back('/');
  appendDecimal(out, size);
  out.append(lineEnd);
  if (!partType.empty()) {
    out.append(typeField);
    out.append(partType);
    out.append(lineEnd);
  }
  out.append(lineEnd);
}

std::int64_t MultipartLayout::partHeadLength(const ByteRange& range, bool first) const {
  return fixedHeadLength + (first ? 0 : 2) + decimalDigits(range.start) +
         decimalDigits(range.start + range.length - 1);
}

std::string MultipartLayout::closing() const { return "\r\n--" + boundary + "--\r\n"; }

// The walk is taken by value, so counting leaves the caller's own walk where it was.
std::int64_t MultipartLayout::bodyLength(ByteRangeWalk ranges) const {
  std::int64_t length = static_cast<std::int64_t>(closing().size());
  bool first = true;
  for (ByteRange range; ranges.next(range); first = false) {
    length += partHeadLength(range, first) + range.length;
  }
  return length;
}

std::string randomBoundary() {
  static constexpr char hex[] = "0123456789abcdef";
  std::random_device source;
  std::string out;
  out.reserve(30);
  while (out.size() < 30) {
    // Each draw gives 32 random bits: eight digits.
    std::uint32_t bits = source();
    // Three draws give 24 digits; the fourth stops after six.
    for (int i = 0; i < 8 && out.size() < 30; ++i, bits >>= 4) out += hex[bits & 0xf];
  }
  return out;
}

std::string contentRangeValue(const ByteRange& range, std::int64_t size) {
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
}

}  // namespace vessard::content

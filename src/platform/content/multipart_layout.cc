#include "platform/content/multipart_layout.h"

#include <random>

namespace vessard::content {

std::string MultipartLayout::contentType() const {
  return "multipart/byteranges; boundary=" + boundary;
}

MultipartLayout layoutMultipart(const std::vector<ByteRange>& ranges, std::int64_t size,
                                std::string_view contentType, std::string boundary) {
  MultipartLayout layout;
  layout.boundary = std::move(boundary);
  layout.partHeads.reserve(ranges.size());
  for (const ByteRange& range : ranges) {
    std::string head = layout.partHeads.empty() ? "--" : "\r\n--";
    head += layout.boundary;
    head += "\r\nContent-Range: ";
    head += contentRangeValue(range, size);
    head += "\r\n";
    if (!contentType.empty()) {
      head += "Content-Type: ";
      head += contentType;
      head += "\r\n";
    }
    head += "\r\n";
    layout.contentLength += static_cast<std::int64_t>(head.size()) + range.length;
    layout.partHeads.push_back(std::move(head));
  }
  layout.closing = "\r\n--" + layout.boundary + "--\r\n";
  layout.contentLength += static_cast<std::int64_t>(layout.closing.size());
  return layout;
}

std::string randomBoundary() {
  static constexpr char hex[] = "0123456789abcdef";
  std::random_device source;
  std::string out;
  out.reserve(30);
  while (out.size() < 30) {
    // Each draw gives 32 random bits: eight digits.
    std::uint32_t bits = source();
    for (int i = 0; i < 8 && out.size() < 30; ++i, bits >>= 4) out += hex[bits & 0xf];
  }
  return out;
}

std::string contentRangeValue(const ByteRange& range, std::int64_t size) {
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
}

}  // namespace vessard::content

#include "platform/http2/response_fields.h"

#include <array>
#include <limits>
#include <string_view>

#include "platform/http/http_date.h"
#include "platform/text/ascii.h"

namespace vessard::http2 {

namespace {

bool isConnectionSpecific(std::string_view lowerName) {
  static constexpr std::array<std::string_view, 5> names = {
      "connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"};
  for (std::string_view n : names) {
    if (lowerName == n) return true;
  }
  return false;
}

}  // namespace

bool asksToClose(const http::Headers& fields) {
  for (std::string_view value : fields.values("Connection")) {
    while (!value.empty()) {
      std::size_t comma = value.find(',');
      if (equalFold(trimBlanks(value.substr(0, comma)), "close")) return true;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::int64_t declaredLength(const http::Headers& fields) {
  if (!fields.has("Content-Length")) return -1;
  std::string_view text = trimBlanks(fields.get("Content-Length"));
  if (text.empty()) return -1;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

ResponseFields::ResponseFields(int status, const http::Headers& fields, std::int64_t contentLength)
    : status(std::to_string(status)) {
  names.reserve(fields.fields().size());
  list.reserve(fields.fields().size() + 3);
  push(":status", this->status);
  bool hasDate = false;
  for (const auto& [name, value] : fields.fields()) {
    std::string& lower = names.emplace_back(name);
    for (char& c : lower) c = lowerAscii(c);
    if (isConnectionSpecific(lower) || lower == "content-length") continue;
    hasDate = hasDate || lower == "date";
    push(lower, value);
  }
  if (!hasDate) push("date", http::currentHttpDate());
  if (contentLength >= 0) {
    length = std::to_string(contentLength);
    push("content-length", length);
  }
}

void ResponseFields::push(std::string_view name, std::string_view value) {
  // The casts only satisfy nghttp2's C signature; with NGHTTP2_NV_FLAG_NONE it copies the
  // bytes at submit and never writes through these pointers.
  list.push_back(nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                            reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())),
                            name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
}

}  // namespace vessard::http2

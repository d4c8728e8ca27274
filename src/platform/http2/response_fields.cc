/*
 * Turns a status and a handler's fields into the array of name and value pointers that nghttp2
 * takes. The constructor sizes its storage first, then fills it in one pass through push, with
 * :status first and date and content-length last. push stores pointers only, so neither the name
 * buffer nor the list may move once filling has begun.
 */
#include "platform/http2/response_fields.h"

#include <array>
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

ResponseFields::ResponseFields(int status, const http::Headers& fields, std::int64_t contentLength)
    : status(std::to_string(status)) {
  // Fields left out later count too, since each name is lower-cased into the buffer before it is
  // tested; the sum is exactly what the loop writes.
  std::size_t nameBytes = 0;
  for (const auto& field : fields.fields()) nameBytes += field.first.size();
  char* names = inlineNames;
  if (nameBytes > inlineNameBytes) {
    moreNames.reset(new char[nameBytes]);
    names = moreNames.get();
  }
  if (fields.fields().size() > inlineFields) {
    // The 3 extra entries are for :status, date and content-length.
    moreList.reset(new nghttp2_nv[fields.fields().size() + 3]);
    list = moreList.get();
  }
  push(":status", this->status);
  bool hasDate = false;
  for (const auto& [name, value] : fields.fields()) {
    for (std::size_t i = 0; i < name.size(); ++i) names[i] = lowerAscii(name[i]);
    std::string_view lower(names, name.size());
    names += name.size();
    if (isConnectionSpecific(lower) || lower == "content-length") continue;
    hasDate = hasDate || lower == "date";
    push(lower, value);
  }
  if (!hasDate) push("date", http::currentHttpDate());
  if (contentLength >= 0) {
    // Kept in a member because the pushed entry points at its digits.
    length = std::to_string(contentLength);
    push("content-length", length);
  }
}

void ResponseFields::push(std::string_view name, std::string_view value) {
  // The casts only satisfy nghttp2's C signature; with NGHTTP2_NV_FLAG_NONE it copies the
  // bytes at submit and never writes through these pointers.
  list[count++] = nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                             reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())),
                             name.size(), value.size(), NGHTTP2_NV_FLAG_NONE};
}

}  // namespace vessard::http2

/*
 * Decides from status, fields and protocol version whether a body may follow, what length was
 * declared and whether the connection ends, scanning the values afresh on each call and keeping no
 * state.
 */
#include "platform/http/answer_rules.h"

#include <limits>

#include "platform/text/ascii.h"

namespace vessard::http {

bool statusAllowsBody(int status) { return status >= 200 && status != 204 && status != 304; }

std::int64_t declaredLength(const Headers& fields) {
  if (!fields.has("Content-Length")) return -1;
  std::string_view text = trimBlanks(fields.get("Content-Length"));
  if (text.empty()) return -1;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    // Tested before multiplying, as signed overflow is undefined. At 922337203685477580 a next
    // digit of 7 just fits, while 8 gives -1.
    if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool asksToClose(const Headers& fields) {
  for (std::string_view value : fields.values("Connection")) {
    bool close = !forEachListItem(
        value, [](std::string_view token) { return !equalFold(trimBlanks(token), "close"); });
    if (close) return true;
  }
  return false;
}

bool hasControlCharacter(std::string_view value) {
  for (char c : value) {
    // Where plain char is signed, bytes from 0x80 up are negative and would pass for control
    // characters.
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7f) return true;
  }
  return false;
}

void closeAfterAnswer(Headers& fields, const Request& r) {
  if (r.protoMajor > 1 || (r.protoMajor == 1 && r.protoMinor >= 1)) {
    fields.set("Connection", "close");
  }
}

}  // namespace vessard::http

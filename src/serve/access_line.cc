/*
 * Gathers the optional values as views with their defaults filled in, turns the status into digits
 * on the stack, and then appends everything to one string in output order.
 */
#include "serve/access_line.h"

#include <charconv>
#include <string_view>

namespace vessard {

std::string formatAccessLine(const http::Request& r, const http::Headers& answer,
                             std::int64_t status) {
  std::string_view length = answer.get("Content-Length");
  if (length.empty()) length = "0";
  std::string_view encoding = answer.get("Content-Encoding");
  if (encoding.empty()) encoding = "-";
  std::string_view referer = r.header.get("Referer");
  std::string_view agent = r.header.get("User-Agent");

  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, status);
  (void)ec;  // 24 places hold any 64-bit value

  std::string line;
  // The 48 covers what is not a value's own text: 17 spaces and quotes plus at most 20 characters
  // of status, so the appends need no second allocation.
  line.reserve(r.remoteAddr.size() + r.host.size() + r.method.size() + r.target.size() +
               r.proto.size() + length.size() + encoding.size() + referer.size() + agent.size() +
               48);
  line.append(r.remoteAddr).append(" ").append(r.host).append(" \"");
  line.append(r.method).append(" ").append(r.target).append(" ").append(r.proto).append("\" ");
  line.append(digits, end).append(" ").append(length).append(" \"");
  line.append(encoding).append("\" \"").append(referer).append("\" \"").append(agent);
  line.append("\"");
  return line;
}

}  // namespace vessard

/*
 * Builds a complete HTTP/1.1 answer from the request line alone; the other header fields are not
 * looked at. The line is split at its first two spaces, then the path is checked before the
 * method, and each outcome goes through answer(), which writes the header fields and, except for
 * HEAD, the body.
 */
#include "platform/admin/admin_answer.h"

namespace vessard::admin {

namespace {

// extra must hold whole field lines, each ending in "\r\n", because it is inserted as is.
// Content-Length is the body's size even when head leaves the body out.
std::string answer(int status, std::string_view reason, std::string_view type,
                   const std::string& body, bool head, std::string_view extra = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  out.append(reason).append("\r\nContent-Type: ").append(type);
  out.append("\r\nContent-Length: ").append(std::to_string(body.size()));
  out.append("\r\nCache-Control: no-store\r\n");
  out.append(extra);
  out.append("Connection: close\r\n\r\n");
  if (!head) out.append(body);
  return out;
}

constexpr std::string_view plainText = "text/plain; charset=utf-8";

}  // namespace

std::string adminAnswer(std::string_view head, const AdminState& state) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  std::size_t first = line.find(' ');
  // Passes npos on: first + 1 would wrap to 0 and search from the start of the line.
  std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || !line.substr(second + 1).starts_with("HTTP/1.")) {
    return answer(400, "Bad Request", plainText, "400 Bad Request\n", false);
  }
  std::string_view method = line.substr(0, first);
  // For "GET /healthz?from=lb HTTP/1.1" the spaces are at 3 and 20, so the target is the 16
  // characters between them.
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view path = target.substr(0, target.find('?'));
  bool isHead = method == "HEAD";
  bool known = path == "/healthz" || path == "/metrics";
  // Comes before the method check, so DELETE on an unknown path is 404 and not 405.
  if (!known) return answer(404, "Not Found", plainText, "404 page not found\n", isHead);
  if (method != "GET" && !isHead) {
    return answer(405, "Method Not Allowed", plainText, "405 method not allowed\n", false,
                  "Allow: GET, HEAD\r\n");
  }
  if (path == "/healthz") {
    if (state.draining) {
      return answer(503, "Service Unavailable", plainText, "draining\n", isHead);
    }
    return answer(200, "OK", plainText, "ok\n", isHead);
  }
  // The text is made for HEAD too, since its length is sent.
  return answer(200, "OK", "text/plain; version=0.0.4; charset=utf-8", state.metricsText(), isHead);
}

}  // namespace vessard::admin

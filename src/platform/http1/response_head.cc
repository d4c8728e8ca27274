#include "platform/http1/response_head.h"

#include <boost/beast/http/status.hpp>
#include <charconv>

#include "platform/http/http_date.h"

namespace vessard::http {

namespace {

void appendClean(std::string& out, std::string_view text) {
  std::size_t start = out.size();
  out.append(text);
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

void appendNumber(std::string& out, std::int64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// The declared length, or -1 when the field is absent or not a decimal number.
std::int64_t parseContentLength(std::string_view value) {
  std::int64_t n = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < 0) return -1;
  return n;
}

}  // namespace

std::string_view reasonPhrase(int status) {
  namespace bh = boost::beast::http;
  bh::status s = bh::int_to_status(static_cast<unsigned>(status));
  if (s == bh::status::unknown) return {};
  auto r = bh::obsolete_reason(s);
  return {r.data(), r.size()};
}

BodyFraming appendResponseHead(std::string& out, int status, const Headers& fields,
                               const RequestTraits& request, bool finished) {
  BodyFraming f;
  bool statusAllowsBody = status >= 200 && status != 204 && status != 304;
  f.bodyAllowed = statusAllowsBody && !request.head;

  out.append(request.minor >= 1 ? "HTTP/1.1 " : "HTTP/1.0 ");
  appendNumber(out, status);
  out.push_back(' ');
  out.append(reasonPhrase(status));
  out.append("\r\n");

  bool hasDate = false;
  bool handlerClose = false;
  for (const auto& [name, value] : fields.fields()) {
    if (equalFold(name, "Content-Length")) {
      std::int64_t n = parseContentLength(value);
      if (n < 0) continue;  // a malformed length would only confuse the client
      f.contentLength = n;
    } else if (equalFold(name, "Date")) {
      hasDate = true;
    } else if (equalFold(name, "Connection") && equalFold(value, "close")) {
      handlerClose = true;
    }
    appendClean(out, name);
    out.append(": ");
    appendClean(out, value);
    out.append("\r\n");
  }
  if (!hasDate) {
    out.append("Date: ");
    out.append(currentHttpDate());
    out.append("\r\n");
  }

  f.closeAfter = !request.keepAlive || handlerClose;
  if (f.contentLength < 0 && statusAllowsBody && !request.head) {
    if (finished) {
      out.append("Content-Length: 0\r\n");
      f.contentLength = 0;
    } else if (request.minor >= 1) {
      out.append("Transfer-Encoding: chunked\r\n");
      f.chunked = true;
    } else {
      f.closeAfter = true;  // an HTTP/1.0 body of unknown length ends with the connection
    }
  }
  if (f.closeAfter) {
    if (request.minor >= 1 && !handlerClose) out.append("Connection: close\r\n");
  } else if (request.minor == 0) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
  return f;
}

}  // namespace vessard::http

/*
 * Builds the status line and fields of an answer in one pass over the handler's fields, then adds
 * what they leave out. The declared length and the wish to close are read before anything is
 * written, because they decide which fields go out and how the body is framed. The caller gets
 * that decision back as a BodyFraming and must send the body to match it.
 */
#include "platform/http1/response_head.h"

#include <boost/beast/http/status.hpp>
#include <charconv>
#include <cstring>

#include "platform/http/answer_rules.h"
#include "platform/http/http_date.h"

namespace vessard::http {

namespace {

// Blanks line ends in place, one space for each byte, and touches only the part just appended, so
// the head's own line ends before it survive.
void appendClean(std::string& out, std::string_view text) {
  std::size_t start = out.size();
  out.append(text);
  // Most text holds no line end: two memchr passes tell, without a look at every byte here.
  if (!std::memchr(text.data(), '\r', text.size()) &&
      !std::memchr(text.data(), '\n', text.size())) {
    return;
  }
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

void appendNumber(std::string& out, std::int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
  // of room.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace

std::string_view reasonPhrase(int status) {
  namespace bh = boost::beast::http;
  bh::status s = bh::int_to_status(static_cast<unsigned>(status));
  // Beast maps a code it does not know, such as 299, to unknown; the status line then ends in the
  // space after the number.
  if (s == bh::status::unknown) return {};
  auto r = bh::obsolete_reason(s);
  return {r.data(), r.size()};
}

BodyFraming appendResponseHead(std::string& out, int status, const Headers& fields,
                               const RequestTraits& request, bool finished) {
  BodyFraming f;
  bool bodyStatus = statusAllowsBody(status);
  f.bodyAllowed = bodyStatus && !request.head;
  f.contentLength = declaredLength(fields);
  bool handlerClose = asksToClose(fields);

  out.append(request.minor >= 1 ? "HTTP/1.1 " : "HTTP/1.0 ");
  appendNumber(out, status);
  out.push_back(' ');
  out.append(reasonPhrase(status));
  out.append("\r\n");

  bool hasDate = false;
  bool lengthWritten = false;
  for (const auto& [name, value] : fields.fields()) {
    if (equalFold(name, "Content-Length")) {
      // Only the length that counts goes out, as the number it is; a malformed one would
      // only confuse the client.
      if (f.contentLength < 0 || lengthWritten) continue;
      // The first such field gives the place and the spelling of the name, but the number comes
      // from declaredLength.
      appendClean(out, name);
      out.append(": ");
      appendNumber(out, f.contentLength);
      out.append("\r\n");
      lengthWritten = true;
      continue;
    }
    if (equalFold(name, "Date")) hasDate = true;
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
  // With no length declared, the client needs another way to find the end of the body: a zero
  // length, chunks, or the close of the connection.
  if (f.contentLength < 0 && bodyStatus && !request.head) {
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
  // Comes after the framing, which may itself have forced the close. A handler's own close field
  // has already gone out and is not repeated. HTTP/1.0 closes by default, so there only staying
  // open has to be said.
  if (f.closeAfter) {
    if (request.minor >= 1 && !handlerClose) out.append("Connection: close\r\n");
  } else if (request.minor == 0) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
  return f;
}

}  // namespace vessard::http

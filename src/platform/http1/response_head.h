// The head of an HTTP/1.x answer: the status line and fields, and how the body is framed.
//
// appendResponseHead writes the handler's fields as they were set (names unchanged; a CR or
// LF inside a name or value becomes a space, so no field can split the head), except that of
// the "Content-Length" fields only the one that counts goes out (answer_rules.h), and adds what
// the server owes every answer: "Date" unless the handler set one, "Content-Length: 0" on an
// answer that ends without body or length (not HEAD, not 1xx/204/304), "Transfer-Encoding:
// chunked" for an HTTP/1.1 body of unknown length, and the "Connection" field that matches
// whether the connection stays open. Pure functions apart from the clock; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/error.h"
#include "platform/http/headers.h"

namespace vessard::http {

// What the head depends on from the request.
struct RequestTraits {
  bool head = false;      // HEAD: fields only, never a body
  int minor = 1;          // HTTP/1.minor
  bool keepAlive = true;  // the request allows another one on the connection
};

// How the body that follows the head is framed.
struct BodyFraming {
  bool bodyAllowed = true;          // false for HEAD and for statuses that have no body
  bool chunked = false;             // HTTP/1.1 body of unknown length
  bool closeAfter = false;          // the connection closes after this answer
  std::int64_t contentLength = -1;  // the declared length, -1 when none
};

// Appends the head to out. finished says the handler has returned without writing a body.
BodyFraming appendResponseHead(std::string& out, int status, const Headers& fields,
                               const RequestTraits& request, bool finished);

// The reason phrase of a status ("Not Found"); empty for a code without one.
std::string_view reasonPhrase(int status);

}  // namespace vessard::http

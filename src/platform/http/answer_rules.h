// The rules of requests and answers that HTTP/1.x and HTTP/2 share, written once so that the
// two protocols cannot drift apart. Each session applies them to the fields a handler set;
// none of them depends on how the answer is framed. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/http/headers.h"
#include "platform/http/request.h"

namespace vessard::http {

// Whether an answer with this status may carry a body: not 1xx, 204 or 304.
bool statusAllowsBody(int status);

// The length the handler declared: the first "Content-Length" field, decimal digits with
// optional blanks around them, no larger than 2^63-1. -1 when there is none or it is not such
// a number; the answer then goes out without the handler's length.
std::int64_t declaredLength(const Headers& fields);

// Whether a "Connection" field holds the token "close" (any case, among other tokens).
bool asksToClose(const Headers& fields);

// Whether a request field value holds a control character other than HTAB; such a request is
// refused before any handler sees it.
bool hasControlCharacter(std::string_view value);

// Asks for the connection to end after this answer: "Connection: close" for HTTP/1.1 and later
// (which HTTP/2 turns into a graceful shutdown), nothing for HTTP/1.0, which closes anyway.
void closeAfterAnswer(Headers& fields, const Request& r);

}  // namespace vessard::http

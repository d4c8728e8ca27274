// Ends a request with a bare status that also closes the connection.
//
// For HTTP/1.1 and later the answer gets "Connection: close" (HTTP/2 turns it into a graceful
// shutdown of the connection); HTTP/1.0 closes anyway. No body is written. Runs on the
// request's own task; nothing is shared.
#pragma once

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace vessard {

void closeWithError(http::ResponseWriter& w, const http::Request& r, int code);

}  // namespace vessard

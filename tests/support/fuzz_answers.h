// The handler behind the protocol fuzz targets: its answer's framing depends on the path, so
// that every way a writer frames a body is reached. "/length" declares a length shorter than
// what it writes, "/close" asks for the connection to close, "/empty" sends 204 and writes
// anyway; any other path echoes each request field as an "X-" field and as body bytes.
#pragma once

#include "platform/http/handler.h"

namespace vessard::testing {

http::net::awaitable<void> answerByPath(http::ResponseWriter& w, const http::Request& r);

}  // namespace vessard::testing

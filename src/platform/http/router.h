// The router: what every request passes before the one handler of the server, for the
// pattern "/". It holds no state; the session hands it the handler with each request.
//
// Before a request reaches the handler, the router answers these itself:
// - OPTIONS with the target "*": 200, empty body;
// - any other method with the target "*": 400, with "Connection: close" for HTTP/1.1 and up;
// - CONNECT keeps its path unchanged; a CONNECT naming only host and port has no path and gets
//   404 "404 page not found";
// - any other path that is not in clean form after percent-decoding: 301 to the clean form
//   (a final '/' kept), with '?' and the query when the request had one.
// Every other request, of any method, reaches the handler with its path unchanged.
#pragma once

#include "platform/base/asio_prelude.h"

#include <boost/asio/awaitable.hpp>

#include "platform/http/handler.h"

namespace vessard::http {

// Answers the request through the router and handler.
boost::asio::awaitable<void> routeRequest(const Handler& handler, ResponseWriter& w,
                                          const Request& r);

}  // namespace vessard::http

// One HTTP/2 connection over an established TLS stream (ALPN chose "h2").
//
// serveHttp2 sends the server's SETTINGS, then reads frames and answers every request stream
// through http::routeRequest and handler on the connection's executor. Handlers that need no
// waiting run one after another on one coroutine; a handler that waits never holds up the streams
// behind it, so handlers of one connection run at the same time. It returns when the peer
// closes, the connection fails, nghttp2 ends the session after a protocol error, or a graceful
// shutdown (a handler's "Connection: close", or a drain) has let every open stream finish. It never
// throws for connection faults; they end the session quietly.
//
// The stream and the handler must stay alive until the returned awaitable completes; the session
// closes nothing itself beyond what it sends (GOAWAY). All work runs on the stream's executor,
// which must be a single-threaded event loop: the session uses no strands and no locks.
#pragma once

#include "platform/base/asio_prelude.h"

#include <boost/asio/awaitable.hpp>
#include <string>

#include "platform/http/handler.h"
#include "platform/lifecycle/connection_options.h"
#include "platform/tls/tls_stream.h"

namespace vessard::http2 {

// remoteAddr is the peer's address as requests report it ("127.0.0.1:5555", "[::1]:5555").
// options: IdleTimeout ends a connection with no open stream, HeaderTimeout one whose request
// header block stays incomplete (GOAWAY, then close).
boost::asio::awaitable<void> serveHttp2(
    tls::Stream& stream, std::string remoteAddr, const http::Handler& handler,
    const lifecycle::ConnectionOptions& options = lifecycle::noConnectionOptions);

}  // namespace vessard::http2

/*
 * Runs one connection to its end: the Connection lives in this coroutine's frame, so it stays
 * alive across every suspension of run().
 */
#include "platform/http2/session.h"

#include "platform/http2/connection.h"

namespace vessard::http2 {

boost::asio::awaitable<void> serveHttp2(tls::Stream& stream, std::string remoteAddr,
                                        const http::Handler& handler,
                                        const lifecycle::ConnectionOptions& options) {
  Connection connection(stream, std::move(remoteAddr), handler, options);
  co_await connection.run();
}

}  // namespace vessard::http2

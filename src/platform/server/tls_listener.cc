// listenAndServeTLS: the HTTPS listener. After the handshake, ALPN decides the protocol:
// "h2" goes to the HTTP/2 session, anything else (http/1.1 or no ALPN) to HTTP/1.1.
// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/error.hpp>

#include "platform/http1/session.h"
#include "platform/http2/session.h"
#include "platform/lifecycle/deadline.h"
#include "platform/lifecycle/drain.h"
#include "platform/log/logger.h"
#include "platform/server/connection_start.h"
#include "platform/server/listener.h"
#include "platform/server/server.h"
#include "platform/server/workers.h"
#include "platform/tls/tls_context.h"

namespace vessard::http {
namespace {

std::string handshakeReason(const boost::system::error_code& ec) {
  // A peer that drops the TCP connection without a TLS close shows up as stream_truncated, so both
  // endings get the same short text.
  if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) return "EOF";
  return ec.message();
}

net::awaitable<void> serveTls(net::ip::tcp::socket socket,
                              std::shared_ptr<net::ssl::context> context, std::string remoteAddr,
                              std::shared_ptr<const Handler> handler,
                              std::shared_ptr<const lifecycle::ConnectionOptions> options) {
  drain::OpenConnection open;
  // Declared before the deadline, whose callback refers to it: locals are destroyed in reverse
  // order, so the stream outlives that callback.
  tls::Stream stream(std::move(socket), *context);
  // HandshakeTimeout covers the PROXY header and the handshake, from accept on.
  lifecycle::Deadline handshake(stream.get_executor(), [&stream] {
    // Closing the socket makes the pending operation complete with an error, which resumes the
    // coroutine. The error_code overload keeps a failed close from throwing inside the callback.
    boost::system::error_code ignored;
    stream.lowest_layer().close(ignored);
  });
  handshake.arm(options->handshakeTimeout);
  // next_layer() is the bare TCP socket, as a PROXY header arrives unencrypted; left unread, it
  // would reach the handshake in place of the ClientHello.
  std::optional<std::string> client =
      co_await startConnection(stream.next_layer(), remoteAddr, *options, &handshake);
  if (!client) co_return;
  boost::system::error_code ec;
  co_await stream.async_handshake(net::ssl::stream_base::server,
                                  net::redirect_error(net::use_awaitable, ec));
  // Stopped before the session starts, since the deadline would otherwise close a connection
  // already being served.
  handshake.disarm();
  if (ec) {
    // A timeout appears in ec only as the effect of the closed socket, so expired() is asked first
    // to log the real cause.
    logLine("http: TLS handshake error from " + *client + ": " +
            (handshake.expired() ? std::string("timed out") : handshakeReason(ec)));
    co_return;
  }
  // Either session is awaited, not spawned, so the stream, handler and options held by this frame
  // outlast it.
  if (tls::selectedProtocol(stream.native_handle()) == "h2") {
    co_await http2::serveHttp2(stream, std::move(*client), *handler, *options);
  } else {
    co_await serveHttp1(stream, std::move(*client), *handler, *options);
  }
}

}  // namespace

Error listenAndServeTLS(const std::string& address, const std::string& certFile,
                        const std::string& keyFile, Handler handler,
                        lifecycle::ConnectionOptions options,
                        const ListeningCallback& onListening) {
  // The address is taken before the files are read, so a busy port is reported first.
  auto [listeners, err] = openOnLoops(workerLoops(), address);
  if (err) return err;
  auto loaded = tls::loadServerContext(certFile, keyFile);
  if (loaded.second) return loaded.second;
  std::shared_ptr<net::ssl::context> context = std::move(loaded.first);
  // The default callback is an empty std::function, and calling one throws bad_function_call.
  if (onListening) onListening();
  auto shared = std::make_shared<const Handler>(std::move(handler));
  auto limits = std::make_shared<const lifecycle::ConnectionOptions>(std::move(options));
  auto start = [context, shared, limits](net::ip::tcp::socket socket, std::string remote) {
    // Taken before the socket is moved into serveTls, as the order in which arguments are
    // evaluated is unspecified.
    auto executor = socket.get_executor();
    net::co_spawn(executor, serveTls(std::move(socket), context, std::move(remote), shared, limits),
                  connectionDone);
  };
  // The temporary returned by acceptOnLoops lives to the end of this statement, so it lasts
  // through the blocking wait().
  return acceptOnLoops(std::move(listeners), start)->wait();
}

}  // namespace vessard::http

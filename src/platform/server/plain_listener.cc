// listenAndServe: the plain HTTP/1.x listener.
// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/co_spawn.hpp>

#include "platform/http1/session.h"
#include "platform/lifecycle/drain.h"
#include "platform/server/connection_start.h"
#include "platform/server/listener.h"
#include "platform/server/server.h"

namespace vessard::http {
namespace {

// The socket, strings and shared pointers come by value, so they live in the coroutine frame;
// references to the accept callback's locals would dangle once it returned.
net::awaitable<void> servePlain(net::ip::tcp::socket socket, std::string remoteAddr,
                                std::shared_ptr<const Handler> handler,
                                std::shared_ptr<const lifecycle::ConnectionOptions> options) {
  // Held in the frame, so it lasts until this coroutine ends, on the early return as well.
  drain::OpenConnection open;
  // sendfile(2) needs a socket that never blocks the loop.
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  std::optional<std::string> client = co_await startConnection(socket, remoteAddr, *options);
  // Without a client name nothing is served; leaving the coroutine destroys the socket, which
  // closes it.
  if (!client) co_return;
  co_await serveHttp1(socket, std::move(*client), *handler, *options);
}

}  // namespace

Error listenAndServe(const std::string& address, Handler handler,
                     lifecycle::ConnectionOptions options, const ListeningCallback& onListening) {
  // One const copy serves all connections, each holding a share of its ownership.
  auto shared = std::make_shared<const Handler>(std::move(handler));
  auto limits = std::make_shared<const lifecycle::ConnectionOptions>(std::move(options));
  return acceptOnEveryLoop(
      address,
      [shared, limits](net::ip::tcp::socket socket, std::string remote) {
        // Fetched before the call below: argument evaluation order is unspecified, and the socket
        // is moved from there.
        auto executor = socket.get_executor();
        net::co_spawn(executor, servePlain(std::move(socket), std::move(remote), shared, limits),
                      connectionDone);
      },
      onListening);
}

}  // namespace vessard::http

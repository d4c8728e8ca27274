// listenAndServe: the plain HTTP/1.x listener.
// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/co_spawn.hpp>

#include "platform/http1/session.h"
#include "platform/server/listener.h"
#include "platform/server/server.h"

namespace vessard::http {
namespace {

net::awaitable<void> servePlain(net::ip::tcp::socket socket, std::string remoteAddr,
                                std::shared_ptr<const Handler> handler) {
  // sendfile(2) needs a socket that never blocks the loop.
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  co_await serveHttp1(socket, std::move(remoteAddr), *handler);
}

}  // namespace

Error listenAndServe(const std::string& address, Handler handler,
                     const ListeningCallback& onListening) {
  auto shared = std::make_shared<const Handler>(std::move(handler));
  return acceptOnEveryLoop(
      address,
      [shared](net::ip::tcp::socket socket, std::string remote) {
        auto executor = socket.get_executor();
        net::co_spawn(executor, servePlain(std::move(socket), std::move(remote), shared),
                      connectionDone);
      },
      onListening);
}

}  // namespace vessard::http

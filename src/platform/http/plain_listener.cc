// listenAndServe: the plain HTTP/1.x listener.
// clang-format off
#include "platform/http/prelude.h"
// clang-format on

#include <boost/asio/co_spawn.hpp>

#include "platform/http/http1_session.h"
#include "platform/http/listener.h"
#include "platform/http/server.h"

namespace vessard::http {
namespace {

net::awaitable<void> servePlain(net::ip::tcp::socket socket, std::string remoteAddr) {
  // sendfile(2) needs a socket that never blocks the loop.
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  co_await serveHttp1(socket, std::move(remoteAddr));
}

}  // namespace

Error listenAndServe(const std::string& address, const ListeningCallback& onListening) {
  return acceptOnEveryLoop(
      address,
      [](net::ip::tcp::socket socket, std::string remote) {
        auto executor = socket.get_executor();
        net::co_spawn(executor, servePlain(std::move(socket), std::move(remote)), connectionDone);
      },
      onListening);
}

}  // namespace vessard::http

/*
 * Half-closes a TCP socket, discards input until a read fails, then closes it.
 */
#include "platform/http1/transport.h"

#include <array>

namespace vessard::http::detail {

boost::asio::awaitable<void> drainAndClose(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  std::array<char, 16384> sink;
  // A failed shutdown skips the drain; the client's FIN ends it, reported as eof.
  while (!ec) {
    co_await socket.async_read_some(boost::asio::buffer(sink),
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
  socket.close(ec);
}

}  // namespace vessard::http::detail

#include "platform/admin/admin_connection.h"

#include <array>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/admin/admin_answer.h"
#include "platform/lifecycle/drain.h"

namespace vessard::admin {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Closes the socket if the timer runs out before it is cancelled or re-armed.
void closeAfter(net::steady_timer& timer, tcp::socket& socket, std::chrono::seconds limit) {
  timer.expires_after(limit);
  timer.async_wait([&socket](const boost::system::error_code& ec) {
    boost::system::error_code ignored;
    if (!ec) socket.close(ignored);
  });
}

}  // namespace

net::awaitable<void> serveAdminConnection(tcp::socket socket,
                                          std::shared_ptr<const MetricsText> metrics) {
  net::steady_timer limit(socket.get_executor());
  closeAfter(limit, socket, adminRequestTime);
  std::string in;
  boost::system::error_code ec;
  std::size_t n =
      co_await net::async_read_until(socket, net::dynamic_buffer(in, maxAdminHead), "\r\n\r\n",
                                     net::redirect_error(net::use_awaitable, ec));
  if (ec == net::error::not_found) {
    in = "BAD\r\n\r\n";  // too long: answered as malformed
    n = in.size();
  } else if (ec) {
    co_return;
  }
  AdminState state{drain::draining(), *metrics};
  std::string out = adminAnswer(std::string_view(in.data(), n), state);
  co_await net::async_write(socket, net::buffer(out), net::redirect_error(net::use_awaitable, ec));
  limit.cancel();
  // The answer says "Connection: close": the client closes first, so the TIME_WAIT that
  // follows a close stays on its side and never holds this port across a restart. Its input
  // is read until then (briefly), so the answer is not reset by unread bytes.
  std::array<char, 512> drop;
  closeAfter(limit, socket, std::chrono::seconds(1));
  while (!ec) {
    co_await socket.async_read_some(net::buffer(drop.data(), drop.size()),
                                    net::redirect_error(net::use_awaitable, ec));
  }
  limit.cancel();
}

}  // namespace vessard::admin

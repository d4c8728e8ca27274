/*
 * Repeats wait, peek, parse and take until the parser finds the header done or invalid. Bytes
 * taken in earlier rounds gather in got and are parsed again in front of the newly peeked ones,
 * because the socket no longer holds them. A socket error, an early close or an invalid header
 * yields nullopt.
 */
#include "platform/server/proxy_reader.h"

#include <sys/socket.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "platform/net/proxy_header.h"
#include "platform/server/listener.h"

namespace vessard::http {

namespace net = boost::asio;

net::awaitable<std::optional<std::string>> readProxyHeader(net::ip::tcp::socket& socket,
                                                           std::string ownAddress) {
  std::string got;  // the header's bytes taken so far
  std::string view(vessard::ipnet::maxProxyHeader, '\0');
  for (;;) {
    boost::system::error_code ec;
    co_await socket.async_wait(net::ip::tcp::socket::wait_read,
                               net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    std::size_t room = vessard::ipnet::maxProxyHeader - got.size();
    // Readiness can be stale by now; MSG_DONTWAIT then gives EAGAIN and another wait instead of
    // blocking every connection on this loop.
    ssize_t n = ::recv(socket.native_handle(), view.data(), room, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) co_return std::nullopt;  // closed before the header ended, or failed
    std::string seen = got + view.substr(0, static_cast<std::size_t>(n));
    vessard::ipnet::ProxyHeader h = vessard::ipnet::parseProxyHeader(seen);
    if (h.state == vessard::ipnet::ProxyState::invalid) co_return std::nullopt;
    // Take the header's bytes: all that was seen while it is incomplete, else up to its end.
    std::size_t take = h.state == vessard::ipnet::ProxyState::done ? h.length - got.size()
                                                                   : static_cast<std::size_t>(n);
    // With 20 bytes taken earlier and a 45-byte header, a peek of 50 makes take 45 - 20 = 25; the
    // other 25 stay queued.
    std::size_t taken = 0;
    while (taken < take) {
      // Overwriting view is fine, since seen already holds these bytes.
      ssize_t r = ::recv(socket.native_handle(), view.data(), take - taken, MSG_DONTWAIT);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) co_return std::nullopt;  // what was peeked is there; anything else failed
      taken += static_cast<std::size_t>(r);
    }
    got = std::move(seen).substr(0, got.size() + take);
    // The partial bytes had to be taken first: left in the socket, they would complete the next
    // wait at once and spin the loop.
    if (h.state == vessard::ipnet::ProxyState::needMore) continue;
    if (!h.hasSource) co_return ownAddress;
    co_return formatRemoteAddress(net::ip::tcp::endpoint(h.source, h.sourcePort));
  }
}

}  // namespace vessard::http

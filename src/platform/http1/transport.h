// What the HTTP/1.x session needs from a transport beyond reads and writes: how to end a
// connection without losing the last answer.
//
// closeGracefully shuts down the sending side (after TLS's close_notify, on TLS), then reads
// and drops whatever the client still sends until it closes, and only then closes: closing
// with unread input would reset the connection and could destroy the answer in flight.
// closeAfterLastRequest ends a connection after answering a request that its client marked as
// its last, when the session holds no bytes past it: on plain TCP, unless more bytes have
// arrived after all, the socket is closed at once (FIN follows the answer, with no wait for the
// client's own close); elsewhere, and when bytes did arrive, it closes gracefully.
// Specialised per stream type; a test may add its own specialisation.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <sys/socket.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/tls/tls_stream.h"

namespace vessard::http {

template <class Stream>
struct Http1Transport;

namespace detail {

// Shuts down sending, reads until the client closes, then closes.
boost::asio::awaitable<void> drainAndClose(boost::asio::ip::tcp::socket& socket);

}  // namespace detail

template <>
struct Http1Transport<boost::asio::ip::tcp::socket> {
  static boost::asio::awaitable<void> closeGracefully(boost::asio::ip::tcp::socket& s) {
    co_await detail::drainAndClose(s);
  }

  static boost::asio::awaitable<void> closeAfterLastRequest(boost::asio::ip::tcp::socket& s) {
    // Closing with unread input would reset the connection; a peek tells whether there is
    // any (0 is the client's FIN: nothing to lose).
    char next;
    if (::recv(s.native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
      co_await detail::drainAndClose(s);
      co_return;
    }
    boost::system::error_code ec;
    s.close(ec);
  }
};

template <>
struct Http1Transport<tls::Stream> {
  static boost::asio::awaitable<void> closeGracefully(tls::Stream& s) {
    boost::system::error_code ec;
    co_await s.async_shutdown(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_await detail::drainAndClose(s.next_layer());
  }

  static boost::asio::awaitable<void> closeAfterLastRequest(tls::Stream& s) {
    co_await closeGracefully(s);
  }
};

}  // namespace vessard::http

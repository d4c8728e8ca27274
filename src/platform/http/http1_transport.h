// What the HTTP/1.x session needs from a transport beyond reads and writes: how to end a
// connection without losing the last answer.
//
// closeGracefully shuts down the sending side (after TLS's close_notify, on TLS), then reads
// and drops whatever the client still sends until it closes, and only then closes: closing
// with unread input would reset the connection and could destroy the answer in flight.
// Specialised per stream type; a test may add its own specialisation.
#pragma once

// clang-format off
#include "platform/http/prelude.h"
// clang-format on

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/tls_stream.h"

namespace vessard::http {

template <class Stream>
struct Http1Transport;

namespace detail {

inline boost::asio::awaitable<void> drainAndClose(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  std::array<char, 16384> sink;
  while (!ec) {
    co_await socket.async_read_some(boost::asio::buffer(sink),
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
  socket.close(ec);
}

}  // namespace detail

template <>
struct Http1Transport<boost::asio::ip::tcp::socket> {
  static boost::asio::awaitable<void> closeGracefully(boost::asio::ip::tcp::socket& s) {
    co_await detail::drainAndClose(s);
  }
};

template <>
struct Http1Transport<TlsStream> {
  static boost::asio::awaitable<void> closeGracefully(TlsStream& s) {
    boost::system::error_code ec;
    co_await s.async_shutdown(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_await detail::drainAndClose(s.next_layer());
  }
};

}  // namespace vessard::http

// What the HTTP/1.x session and writer need from a transport beyond reads and writes: how to
// end a connection without losing the last answer, and which faster ways of sending it offers.
//
// closeGracefully shuts down the sending side (after TLS's close_notify, on TLS), then reads
// and drops whatever the client still sends until it closes, and only then closes: closing
// with unread input would reset the connection and could destroy the answer in flight.
// closeAfterLastRequest ends a connection after answering a request that its client marked as
// its last, when the session holds no bytes past it: on plain TCP, unless more bytes have
// arrived after all, the socket is closed at once (FIN follows the answer, with no wait for the
// client's own close); elsewhere, and when bytes did arrive, it closes gracefully.
//
// kSendsFiles says whether the transport can send file bytes without copying them through the
// process (sendFile, which takes the bytes to go first), kHoldsLastBytes whether it can hold a
// connection's last bytes back for the FIN (writeBeforeClose). Only plain TCP can; TLS must encrypt
// and frame every byte. There is no general template: every stream type states its own traits in a
// specialisation (a test may add its own), so a new stream, such as an adaptor around a socket,
// must say what it offers instead of losing it unnoticed.
//
// abort closes the socket at once, so that whatever waits on it ends with an error (the drain
// and the time-outs); hasUnreadInput tells whether bytes have arrived that nobody has read.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <sys/socket.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/tls/tls_stream.h"

namespace vessard::http {

template <class Stream>
struct Http1Transport;

namespace detail {

// Shuts down sending, reads until the client closes, then closes.
boost::asio::awaitable<void> drainAndClose(boost::asio::ip::tcp::socket& socket);

// What sendFile sent, and why it stopped short when that was not the file ending: the
// operation and the system's reason ("sendfile: Broken pipe"), or "" when it did not fail.
struct FileSent {
  std::int64_t n = 0;
  std::string failure;
};

// Writes bytes whole with MSG_MORE: the kernel holds them back for what the connection sends
// next (a file's first bytes, or the FIN of the close that follows), so that both leave in one
// segment. Returns the write's failure, if any.
boost::asio::awaitable<boost::system::error_code> writeWithMore(
    boost::asio::ip::tcp::socket& socket, std::string_view bytes);

// Sends the bytes before (the answer's head, say; may be empty) held back with MSG_MORE, then
// length bytes of fd from offset with sendfile(2) on a non-blocking socket, waiting for
// writability whenever the socket's buffer is full: the head rides in the file's first
// segment instead of a packet of its own. n counts the file's bytes alone.
boost::asio::awaitable<FileSent> sendFile(boost::asio::ip::tcp::socket& socket,
                                          std::string_view before, int fd, std::int64_t offset,
                                          std::int64_t length);

}  // namespace detail

template <>
struct Http1Transport<boost::asio::ip::tcp::socket> {
  static constexpr bool kSendsFiles = true;
  static constexpr bool kHoldsLastBytes = true;

  static void abort(boost::asio::ip::tcp::socket& s) {
    boost::system::error_code ec;
    s.close(ec);
  }

  static bool hasUnreadInput(boost::asio::ip::tcp::socket& s) {
    boost::system::error_code ec;
    return s.available(ec) > 0;
  }

  static boost::asio::awaitable<detail::FileSent> sendFile(boost::asio::ip::tcp::socket& s,
                                                           std::string_view before, int fd,
                                                           std::int64_t offset,
                                                           std::int64_t length) {
    return detail::sendFile(s, before, fd, offset, length);
  }

  static boost::asio::awaitable<boost::system::error_code> writeBeforeClose(
      boost::asio::ip::tcp::socket& s, std::string_view bytes) {
    return detail::writeWithMore(s, bytes);
  }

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
  static constexpr bool kSendsFiles = false;
  static constexpr bool kHoldsLastBytes = false;

  static void abort(tls::Stream& s) {
    boost::system::error_code ec;
    s.next_layer().close(ec);
  }

  static bool hasUnreadInput(tls::Stream& s) {
    boost::system::error_code ec;
    return s.next_layer().available(ec) > 0;
  }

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

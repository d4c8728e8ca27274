// Reading a PROXY protocol header (proxy_header.h) off a new connection's socket, before
// anything else reads from it, without taking a byte beyond the header: what follows (a TLS
// ClientHello, an HTTP request) stays in the socket for whoever serves the connection.
//
// The bytes are looked at with MSG_PEEK and only the header's own bytes are taken; a header
// that arrives in pieces is taken piece by piece, since every byte before its end belongs to
// it. Runs on the socket's loop. The caller limits the time (HandshakeTimeout) by closing the
// socket, which ends the wait.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>

namespace vessard::http {

// The address that stands for the client: the header's source ("203.0.113.7:51234"), or
// ownAddress for LOCAL and UNKNOWN headers. Nothing when the header is invalid or the
// connection ends or fails first.
boost::asio::awaitable<std::optional<std::string>> readProxyHeader(
    boost::asio::ip::tcp::socket& socket, std::string ownAddress);

}  // namespace vessard::http

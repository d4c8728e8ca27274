// What a content listener does with a new connection before its protocol starts: when the
// peer lies in one of the options' PROXY networks, the connection must begin with a PROXY
// header, whose source then names the client; from anywhere else it is taken as it comes.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>

#include "platform/lifecycle/connection_options.h"
#include "platform/lifecycle/deadline.h"

namespace vessard::http {

// The client's address for the access log, or nothing when the connection is to be closed (a
// listed peer without a valid header). Without a deadline of the caller's, HandshakeTimeout
// limits the header here.
boost::asio::awaitable<std::optional<std::string>> startConnection(
    boost::asio::ip::tcp::socket& socket, const std::string& peerAddress,
    const lifecycle::ConnectionOptions& options, lifecycle::Deadline* deadline = nullptr);

}  // namespace vessard::http

/*
 * Decides whether a new connection must open with a PROXY header, by looking up the socket's peer
 * in the configured networks, and reads that header under a time limit.
 */
#include "platform/server/connection_start.h"

#include "platform/net/ip_network.h"
#include "platform/server/proxy_reader.h"

namespace vessard::http {

namespace asio = boost::asio;

asio::awaitable<std::optional<std::string>> startConnection(
    asio::ip::tcp::socket& socket, const std::string& peerAddress,
    const lifecycle::ConnectionOptions& options, lifecycle::Deadline* deadline) {
  if (options.proxyNetworks.empty()) co_return peerAddress;
  boost::system::error_code ec;
  asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) co_return std::nullopt;
  if (!vessard::ipnet::containsAny(options.proxyNetworks, peer.address())) co_return peerAddress;
  std::optional<lifecycle::Deadline> own;
  if (deadline == nullptr) {
    // Closing the socket on expiry makes the pending header read fail. The optional lives in the
    // coroutine frame, so it spans the co_await below.
    own.emplace(socket.get_executor(), [&socket] {
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    own->arm(options.handshakeTimeout);
  }
  co_return co_await readProxyHeader(socket, peerAddress);
}

}  // namespace vessard::http

// What every connection of the content listeners is subject to beyond the protocol: its time
// limits, and the networks whose connections must begin with a PROXY protocol header.
//
// Start-up builds one from the settings and hands it to the listeners, which keep it alive as
// long as any of their connections runs; sessions read it without locks. The defaults (no
// limits, no networks) are the server's behaviour without any of these keys.
#pragma once

#include <chrono>
#include <vector>

#include "platform/net/ip_network.h"

namespace vessard::lifecycle {

struct ConnectionOptions {
  std::chrono::milliseconds headerTimeout{0};     // a request's first byte to its empty line
  std::chrono::milliseconds idleTimeout{0};       // no request in progress
  std::chrono::milliseconds handshakeTimeout{0};  // accept to the end of TLS (and PROXY)
  std::vector<ipnet::IpNetwork> proxyNetworks;
};

// For callers that set none of them (tests, the fuzz target).
inline const ConnectionOptions noConnectionOptions{};

}  // namespace vessard::lifecycle

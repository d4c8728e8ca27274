// What every connection of the content listeners is subject to beyond the protocol: its time
// limits, and the networks whose connections must begin with a PROXY protocol header.
//
// Set once at start-up, before any listener starts, and read without locks afterwards.
#pragma once

#include <chrono>
#include <vector>

#include "platform/net/ip_network.h"

namespace vessard::lifecycle {

struct ConnectionOptions {
  std::chrono::milliseconds headerTimeout{0};     // a request's first byte to its empty line
  std::chrono::milliseconds idleTimeout{0};       // no request in progress
  std::chrono::milliseconds handshakeTimeout{0};  // accept to the end of TLS (and PROXY)
  std::vector<net::IpNetwork> proxyNetworks;
};

void setConnectionOptions(ConnectionOptions options);
const ConnectionOptions& connectionOptions();

}  // namespace vessard::lifecycle

// Parsing of listener addresses ("host:port") into the endpoint to bind.
//
// "127.0.0.1:8080", "[::1]:8080", ":8080" (every local address), "localhost:8080" (resolved,
// IPv4 preferred). The port must be decimal and within 0..65535; an empty port means 0.
// Errors name the address and the reason, as "address 8443: missing port in address"; the
// listener puts "listen tcp ADDRESS: " in front. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vessard::http {

struct HostPort {
  std::string host;  // without brackets; empty for every local address
  std::uint16_t port = 0;
};

// Splits address into host and port, checking the port.
std::pair<HostPort, Error> splitHostPort(std::string_view address);

}  // namespace vessard::http

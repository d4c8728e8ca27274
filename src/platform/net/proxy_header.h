// The PROXY protocol header that a load balancer sends ahead of a connection's own bytes,
// naming the client it accepted the connection from. Both versions:
//
//   v1, one text line of at most 107 bytes:
//     "PROXY TCP4 203.0.113.7 192.0.2.1 51234 443\r\n"
//     "PROXY TCP6 2001:db8::7 2001:db8::1 51234 443\r\n"
//     "PROXY UNKNOWN ...\r\n"            (anything up to the CRLF; no address)
//
//   v2, binary, numbers big-endian:
//     offset  length  value
//     0       12      0D 0A 0D 0A 00 0D 0A 51 55 49 54 0A   signature
//     12      1       0x20 LOCAL, 0x21 PROXY                version 2, command
//     13      1       0x11 TCP over IPv4, 0x21 TCP over IPv6, 0x00 unspecified
//     14      2       L, the length of what follows
//     16      L       TCP4: source 4, destination 4, source port 2, destination port 2
//                     TCP6: source 16, destination 16, source port 2, destination port 2
//                     then TLVs, which are skipped
//
// LOCAL (v2), UNKNOWN (v1) and the unspecified family carry no client: the connection keeps
// its own peer address. Every other command, family or transport (UDP, UNIX sockets), a
// family whose addresses do not fit the block, a v1 line with bad fields, and a v2 block
// longer than maxProxyV2Block is invalid.
//
// The parser is a pure function over the bytes received so far, so a caller may read in any
// pieces: it asks for more until the header is complete, and says invalid as soon as the
// bytes can no longer begin a valid header. Safe from any thread.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vessard::ipnet {

// The longest v1 line, CRLF included, and the largest v2 block accepted (addresses and TLVs).
inline constexpr std::size_t maxProxyV1Line = 107;
inline constexpr std::size_t maxProxyV2Block = 2048;
inline constexpr std::size_t maxProxyHeader = 16 + maxProxyV2Block;

enum class ProxyState { needMore, done, invalid };

struct ProxyHeader {
  ProxyState state = ProxyState::needMore;
  std::size_t length = 0;  // the header's bytes, when done
  bool hasSource = false;  // false for LOCAL, UNKNOWN and the unspecified family
  boost::asio::ip::address source;
  std::uint16_t sourcePort = 0;
};

ProxyHeader parseProxyHeader(std::string_view bytes);

}  // namespace vessard::ipnet

// IP networks in CIDR form ("10.0.0.0/8", "2001:db8::/32") or as single addresses, and the
// test whether a peer's address lies in one of them.
//
// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) stands for its IPv4 address on both sides: a
// dual-stack socket's IPv4 peer matches IPv4 networks, and a network written in mapped form
// matches plain IPv4 peers. Host bits set below the prefix are ignored ("10.1.2.3/8" is
// 10.0.0.0/8). Pure values and functions, safe from any thread.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace vessard::ipnet {

struct IpNetwork {
  boost::asio::ip::address base;  // host bits cleared; never IPv4-mapped
  unsigned prefix = 0;            // 0..32 for IPv4, 0..128 for IPv6
};

// The address itself, an IPv4-mapped IPv6 address turned into its IPv4 form.
boost::asio::ip::address unmapped(const boost::asio::ip::address& a);

// "ADDRESS" (a network of one) or "ADDRESS/PREFIX". Errors say what is wrong with the text.
std::pair<IpNetwork, Error> parseNetwork(std::string_view text);

bool contains(const IpNetwork& network, const boost::asio::ip::address& peer);
bool containsAny(const std::vector<IpNetwork>& networks, const boost::asio::ip::address& peer);

}  // namespace vessard::ipnet

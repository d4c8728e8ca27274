/*
 * Tables of text drive the parser and the membership test. The first table pins down the normal
 * form and the refusals, the second feeds parsed networks to contains with peers inside and
 * outside them, and the last test covers lists, the empty one included.
 */
#include "platform/net/ip_network.h"

#include <gtest/gtest.h>

#include <string>

namespace vessard::ipnet {
namespace {

// Throws on text that is no address, so a mistyped peer fails the test instead of being compared
// as some default.
boost::asio::ip::address addr(const char* text) { return boost::asio::ip::make_address(text); }

TEST(ParseNetwork, AcceptsAndRefuses) {
  struct Case {
    const char* text;
    const char* base;  // nullptr: refused
    unsigned prefix;
  } cases[] = {
      {"10.0.0.0/8", "10.0.0.0", 8},
      {"10.1.2.3/8", "10.0.0.0", 8},  // host bits dropped
      {"127.0.0.1", "127.0.0.1", 32},
      {"0.0.0.0/0", "0.0.0.0", 0},
      {"192.168.1.129/25", "192.168.1.128", 25},
      {"::1", "::1", 128},
      {"2001:db8::ff/32", "2001:db8::", 32},
      {"::ffff:10.0.0.0/104", "10.0.0.0", 8},  // a mapped network is an IPv4 one
      {"::ffff:1.2.3.4", "1.2.3.4", 32},
      {"::ffff:0.0.0.0/80", nullptr, 0},
      {"10.0.0.0/33", nullptr, 0},
      {"::/129", nullptr, 0},
      {"10.0.0.0/", nullptr, 0},
      {"10.0.0.0/-1", nullptr, 0},
      {"10.0.0.0/8x", nullptr, 0},
      {"10.0.0/8", nullptr, 0},
      {"", nullptr, 0},
      {"/8", nullptr, 0},
      {"example.org", nullptr, 0},
      {"10.0.0.0 /8", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [net, err] = parseNetwork(c.text);
    if (c.base == nullptr) {
      // Just the fact of an error is checked; the prefix in a refused row is not read.
      EXPECT_TRUE(err);
      continue;
    }
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(net.base.to_string(), c.base);
    EXPECT_EQ(net.prefix, c.prefix);
  }
}

TEST(Contains, PrefixesFamiliesAndMappedPeers) {
  struct Case {
    const char* network;
    const char* peer;
    bool in;
  } cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"192.168.1.128/25", "192.168.1.200", true},
      {"192.168.1.128/25", "192.168.1.127", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "::1", false},  // families never mix
      {"::/0", "127.0.0.1", false},
      {"10.0.0.0/8", "::ffff:10.1.1.1", true},  // dual-stack socket, IPv4 peer
      {"::ffff:10.0.0.0/104", "10.9.9.9", true},
      {"2001:db8::/32", "2001:db8:1::5", true},
      {"2001:db8::/32", "2001:db9::5", false},
      {"::1", "::1", true},
      {"fe80::/10", "febf::1", true},
      {"fe80::/10", "fec0::1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.network) + " / " + c.peer);
    auto [net, err] = parseNetwork(c.network);
    ASSERT_FALSE(err);
    EXPECT_EQ(contains(net, addr(c.peer)), c.in);
  }
}

TEST(Contains, AnyOfAList) {
  std::vector<IpNetwork> list;
  for (const char* t : {"10.0.0.0/8", "::1"}) list.push_back(parseNetwork(t).first);
  // ::1 is the second entry, so the search has to go on after a network of the other family.
  EXPECT_TRUE(containsAny(list, addr("::1")));
  EXPECT_TRUE(containsAny(list, addr("10.2.3.4")));
  EXPECT_FALSE(containsAny(list, addr("127.0.0.1")));
  EXPECT_FALSE(containsAny({}, addr("127.0.0.1")));
}

}  // namespace
}  // namespace vessard::ipnet

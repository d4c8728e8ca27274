/*
 * One list of valid headers serves two tests: whole, with and without bytes after it, each must be
 * done with the right length and source, and at each shorter length it must ask for more. A second
 * list holds broken headers and expects invalid, not needMore, since a caller told needMore would
 * keep reading. The helpers v2 and bytes build the binary headers, so the v2 length field follows
 * from the block given.
 */
#include "platform/net/proxy_header.h"

#include <gtest/gtest.h>

#include <string>

namespace vessard::ipnet {
namespace {

// With the count 12 the string keeps the zero byte and what follows it.
const std::string signature("\r\n\r\n\0\r\nQUIT\n", 12);

// A v2 header: version and command byte, family byte, then the block as given.
std::string v2(unsigned char versionCommand, unsigned char family, const std::string& block) {
  std::string h = signature;
  h.push_back(static_cast<char>(versionCommand));
  h.push_back(static_cast<char>(family));
  // High byte first: a block of 2048 bytes gives 0x08 0x00, one of 12 gives 0x00 0x0C.
  h.push_back(static_cast<char>(block.size() >> 8));
  h.push_back(static_cast<char>(block.size() & 0xFF));
  return h + block;
}

// Takes int values so that bytes above 127 can be listed without a cast; each is cut to one char.
std::string bytes(std::initializer_list<int> l) {
  std::string s;
  for (int b : l) s.push_back(static_cast<char>(b));
  return s;
}

// 203.0.113.7:51234 -> 192.0.2.1:443
const std::string tcp4Block = bytes({203, 0, 113, 7, 192, 0, 2, 1, 0xC8, 0x22, 0x01, 0xBB});
// 2001:db8::7:51234 -> 2001:db8::1:443
const std::string tcp6Block =
    bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    7,    0x20, 0x01,
           0x0d, 0xb8, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xC8, 0x22, 0x01, 0xBB});

// header holds one complete header with nothing after it: one test takes its size as the expected
// length, the other as the end of the cuts.
struct Case {
  const char* name;
  std::string header;
  ProxyState state;
  const char* source;  // "" when the connection keeps its own address
  std::uint16_t port;
};

// Two rows sit at a size limit. The longest TCP6 line has 11 + 39 + 1 + 39 + 1 + 5 + 1 + 5 + 2 =
// 104 bytes, and the largest block is 12 bytes of addresses and ports plus 2036 of filler, 2048 in
// all.
std::vector<Case> completeCases() {
  return {
      {"v1 TCP4", "PROXY TCP4 203.0.113.7 192.0.2.1 51234 443\r\n", ProxyState::done, "203.0.113.7",
       51234},
      {"v1 TCP6", "PROXY TCP6 2001:db8::7 2001:db8::1 51234 443\r\n", ProxyState::done,
       "2001:db8::7", 51234},
      {"v1 longest line",
       "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
       "65535 65535\r\n",
       ProxyState::done, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", ProxyState::done, "", 0},
      {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ::1 ::1 1 2\r\n", ProxyState::done, "", 0},
      {"v2 TCP4", v2(0x21, 0x11, tcp4Block), ProxyState::done, "203.0.113.7", 51234},
      {"v2 TCP6", v2(0x21, 0x21, tcp6Block), ProxyState::done, "2001:db8::7", 51234},
      {"v2 TCP4 with TLVs", v2(0x21, 0x11, tcp4Block + bytes({0x04, 0, 3, 0, 0, 0})),
       ProxyState::done, "203.0.113.7", 51234},
      {"v2 LOCAL", v2(0x20, 0x00, ""), ProxyState::done, "", 0},
      {"v2 LOCAL ignores its family", v2(0x20, 0x11, tcp4Block), ProxyState::done, "", 0},
      {"v2 unspecified family", v2(0x21, 0x00, ""), ProxyState::done, "", 0},
      {"v2 largest block", v2(0x21, 0x11, tcp4Block + std::string(maxProxyV2Block - 12, 'x')),
       ProxyState::done, "203.0.113.7", 51234},
  };
}

TEST(ParseProxyHeader, CompleteHeaders) {
  for (const Case& c : completeCases()) {
    SCOPED_TRACE(c.name);
    // Bytes after the header belong to the connection and change nothing.
    for (const std::string& after : {std::string(), std::string("GET / HTTP/1.1\r\n")}) {
      ProxyHeader h = parseProxyHeader(c.header + after);
      ASSERT_EQ(h.state, c.state);
      // The length has to leave out the bytes after the header, because it tells a caller where
      // the connection's own data starts.
      EXPECT_EQ(h.length, c.header.size());
      EXPECT_EQ(h.hasSource, *c.source != '\0');
      if (h.hasSource) {
        EXPECT_EQ(h.source.to_string(), c.source);
        EXPECT_EQ(h.sourcePort, c.port);
      }
    }
  }
}

TEST(ParseProxyHeader, EveryCutAsksForMore) {
  for (const Case& c : completeCases()) {
    SCOPED_TRACE(c.name);
    // n stops one short of the whole header, so the last cut lacks just the final byte.
    for (std::size_t n = 0; n < c.header.size(); ++n) {
      ASSERT_EQ(parseProxyHeader(std::string_view(c.header).substr(0, n)).state,
                ProxyState::needMore)
          << "cut at " << n;
    }
  }
}

// Several rows break a size rule: 11 bytes of TCP4 block where 12 are needed, 12 where TCP6 needs
// 36, and 12 + 2037 = 2049 where 2048 is the limit. The v1 row without a CRLF has 11 + 200 = 211
// bytes, past the 107 at which waiting ends.
TEST(ParseProxyHeader, HostileHeaders) {
  struct Bad {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"plain HTTP", "GET / HTTP/1.1\r\n\r\n"},
      {"TLS hello", bytes({0x16, 0x03, 0x01, 0x02, 0x00})},
      {"lower case", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n"},
      {"PROXY without blank", "PROXYTCP4"},
      {"v1 no CRLF within 107 bytes", "PROXY TCP4 " + std::string(200, '1')},
      {"v1 line longer than 107", "PROXY UNKNOWN " + std::string(100, 'x') + "\r\n"},
      {"v1 LF without CR", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n"},
      {"v1 CR inside", "PROXY TCP4 1.2.3.4\r5.6.7.8 1 2\r\n"},
      {"v1 TCP4 with IPv6", "PROXY TCP4 ::1 ::1 1 2\r\n"},
      {"v1 TCP6 with IPv4", "PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n"},
      {"v1 UDP4", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n"},
      {"v1 short IPv4", "PROXY TCP4 1.2.3 5.6.7.8 1 2\r\n"},
      {"v1 scope id", "PROXY TCP6 fe80::1%eth0 ::1 1 2\r\n"},
      {"v1 port too large", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n"},
      {"v1 signed port", "PROXY TCP4 1.2.3.4 5.6.7.8 +1 2\r\n"},
      {"v1 missing port", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n"},
      {"v1 extra field", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n"},
      {"v1 double blank", "PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n"},
      {"v1 trailing blank", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 \r\n"},
      {"v1 empty", "PROXY \r\n"},
      {"v2 bad signature", "\r\n\r\n\0\r\nQUIX\n" + std::string(4, '\0')},
      {"v2 version 1", v2(0x11, 0x11, tcp4Block)},
      {"v2 version 3", v2(0x31, 0x11, tcp4Block)},
      {"v2 command 2", v2(0x22, 0x11, tcp4Block)},
      {"v2 UDP over IPv4", v2(0x21, 0x12, tcp4Block)},
      {"v2 UNIX stream", v2(0x21, 0x31, std::string(216, 'u'))},
      {"v2 unknown family", v2(0x21, 0x41, tcp4Block)},
      {"v2 TCP4 block too short", v2(0x21, 0x11, tcp4Block.substr(0, 11))},
      {"v2 TCP6 with a TCP4 block", v2(0x21, 0x21, tcp4Block)},
      {"v2 oversized", v2(0x21, 0x11, tcp4Block + std::string(maxProxyV2Block - 11, 'x'))},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseProxyHeader(c.bytes).state, ProxyState::invalid);
  }
  // An oversized v2 block is refused from its 16 bytes alone, before the block arrives.
  std::string head = v2(0x21, 0x11, std::string(maxProxyV2Block + 1, 'x')).substr(0, 16);
  // The length field reads 0x0801, that is 2049, and the other fields are valid, so the limit
  // alone decides.
  EXPECT_EQ(parseProxyHeader(head).state, ProxyState::invalid);
}

}  // namespace
}  // namespace vessard::ipnet

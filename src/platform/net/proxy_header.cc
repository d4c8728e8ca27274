/*
 * The first byte chooses the version: 'P' leads to the text line, and other bytes have to agree
 * with the binary signature. Each parser returns the default ProxyHeader, whose state is needMore,
 * while the bytes may still grow into a header. Nothing is kept between calls, so the caller
 * passes the whole beginning of the connection again each time. A refusal returns a fresh value
 * from invalid(), so a half-read source never goes out with it.
 */
#include "platform/net/proxy_header.h"

#include <algorithm>
#include <array>
#include <string>

namespace vessard::ipnet {

namespace ip = boost::asio::ip;

namespace {

constexpr std::string_view v1Start = "PROXY ";
// The length is given because the signature contains a zero byte, where a view made from the bare
// literal would end.
constexpr std::string_view v2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};

ProxyHeader invalid() {
  ProxyHeader h;
  h.state = ProxyState::invalid;
  return h;
}

ProxyHeader complete(std::size_t length) {
  ProxyHeader h;
  h.state = ProxyState::done;
  h.length = length;
  return h;
}

// Whether the shorter of the two is a prefix of the longer.
bool agreeSoFar(std::string_view bytes, std::string_view start) {
  std::size_t n = std::min(bytes.size(), start.size());
  return bytes.substr(0, n) == start.substr(0, n);
}

// A port in decimal, 1 to 5 digits, at most 65535.
bool parsePort(std::string_view text, std::uint16_t& port) {
  // Five digits keep value at 99999 or less, so it cannot overflow before the range test.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// An address of the family the line named, in the strict form inet_pton reads.
bool parseAddress(std::string_view text, bool v6, ip::address& out) {
  // make_address_v6 would take a scope id such as %eth0, so the sign is refused beforehand.
  if (text.empty() || text.find('%') != std::string_view::npos) return false;
  boost::system::error_code ec;
  std::string s(text);
  if (v6) {
    ip::address_v6 a = ip::make_address_v6(s, ec);
    if (ec) return false;
    out = a;
  } else {
    ip::address_v4 a = ip::make_address_v4(s, ec);
    if (ec) return false;
    out = a;
  }
  return true;
}

// The fields of a v1 line without "PROXY " and the CRLF, split at single blanks.
ProxyHeader parseV1Fields(std::string_view fields, std::size_t length) {
  if (fields == "UNKNOWN" || fields.starts_with("UNKNOWN ")) return complete(length);
  // Exactly five fields: a sixth, or a trailing blank, leaves text behind.
  std::array<std::string_view, 5> f;
  for (std::size_t i = 0; i < f.size(); ++i) {
    std::size_t blank = fields.find(' ');
    // Refuses a blank missing before the fifth field as well as one found in it.
    if ((blank == std::string_view::npos) != (i + 1 == f.size())) return invalid();
    f[i] = fields.substr(0, blank);
    fields.remove_prefix(blank == std::string_view::npos ? fields.size() : blank + 1);
  }
  ProxyHeader h = complete(length);
  bool v6;
  if (f[0] == "TCP4") {
    v6 = false;
  } else if (f[0] == "TCP6") {
    v6 = true;
  } else {
    return invalid();
  }
  ip::address destination;
  std::uint16_t destinationPort;
  // The destination is checked as strictly as the source and then dropped.
  if (!parseAddress(f[1], v6, h.source) || !parseAddress(f[2], v6, destination) ||
      !parsePort(f[3], h.sourcePort) || !parsePort(f[4], destinationPort)) {
    return invalid();
  }
  h.hasSource = true;
  return h;
}

ProxyHeader parseV1(std::string_view bytes) {
  if (!agreeSoFar(bytes, v1Start)) return invalid();
  std::size_t lf = bytes.find('\n');
  if (lf == std::string_view::npos) {
    // At 106 bytes the LF can still be the 107th; at 107 without one the limit is already broken.
    return bytes.size() < maxProxyV1Line ? ProxyHeader{} : invalid();
  }
  std::size_t length = lf + 1;
  // bytes[5] is the blank of "PROXY ", so a CR before the LF puts lf at 7 or more and the field
  // length below cannot wrap.
  if (length > maxProxyV1Line || lf < v1Start.size() || bytes[lf - 1] != '\r') return invalid();
  std::string_view fields = bytes.substr(v1Start.size(), lf - 1 - v1Start.size());
  if (fields.find('\r') != std::string_view::npos) return invalid();
  return parseV1Fields(fields, length);
}

std::uint16_t bigEndian16(const unsigned char* p) {
  // 0xC8 0x22 gives 200 * 256 + 34 = 51234.
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

ProxyHeader parseV2(std::string_view bytes) {
  if (bytes.size() < 16) return ProxyHeader{};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  unsigned version = p[12] >> 4;
  unsigned command = p[12] & 0x0F;
  unsigned family = p[13];
  std::size_t block = bigEndian16(p + 14);
  if (version != 2 || command > 1 || block > maxProxyV2Block) return invalid();
  if (bytes.size() < 16 + block) return ProxyHeader{};
  ProxyHeader h = complete(16 + block);
  // The length already covers the block, so the caller can skip it whatever it holds.
  if (command == 0 || family == 0x00) return h;  // LOCAL, or no address given
  const unsigned char* a = p + 16;
  if (family == 0x11) {
    // Two addresses of 4 bytes and two ports of 2 make 12; the source port follows both addresses,
    // at offset 8.
    if (block < 12) return invalid();
    std::array<unsigned char, 4> source;
    std::copy(a, a + 4, source.begin());
    h.source = ip::address_v4(source);
    h.sourcePort = bigEndian16(a + 8);
  } else if (family == 0x21) {
    if (block < 36) return invalid();
    std::array<unsigned char, 16> source;
    std::copy(a, a + 16, source.begin());
    h.source = ip::address_v6(source);
    h.sourcePort = bigEndian16(a + 32);
  } else {
    return invalid();
  }
  h.hasSource = true;
  return h;
}

}  // namespace

ProxyHeader parseProxyHeader(std::string_view bytes) {
  if (bytes.empty()) return ProxyHeader{};
  if (bytes[0] == 'P') return parseV1(bytes);
  if (!agreeSoFar(bytes, v2Signature)) return invalid();
  return parseV2(bytes);
}

}  // namespace vessard::ipnet

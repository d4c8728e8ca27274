/*
 * Text is brought to one normal form, so that membership is a comparison of leading bits.
 * parseNetwork reads the address, then the prefix, converts a mapped address to IPv4 and clears
 * host bits last, because the conversion changes both the width and the prefix. contains converts
 * the peer in the same way and refuses a different family before it compares bytes.
 */
#include "platform/net/ip_network.h"

#include <charconv>
#include <string>

namespace vessard::ipnet {

namespace ip = boost::asio::ip;

namespace {

// The prefix as bytes of the address, and the bits of the byte where it ends.
template <class Bytes>
bool samePrefix(const Bytes& a, const Bytes& b, unsigned prefix) {
  unsigned whole = prefix / 8;
  for (unsigned i = 0; i < whole; ++i) {
    if (a[i] != b[i]) return false;
  }
  unsigned rest = prefix % 8;
  // Also the exit for a full prefix: at 32 or 128 whole equals the array's size, and a[whole]
  // would lie past its end.
  if (rest == 0) return true;
  // For a /25 whole is 3 and rest is 1, so the mask is 0x80: a last byte of 200 matches 128, 127
  // does not.
  unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
  return (a[whole] & mask) == (b[whole] & mask);
}

template <class Bytes>
void clearHostBits(Bytes& bytes, unsigned prefix) {
  for (unsigned bit = prefix; bit < bytes.size() * 8; ++bit) {
    bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
  }
}

}  // namespace

ip::address unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

std::pair<IpNetwork, Error> parseNetwork(std::string_view text) {
  std::size_t slash = text.find('/');
  std::string addressText(text.substr(0, slash));
  boost::system::error_code ec;
  ip::address address = ip::make_address(addressText, ec);
  if (ec || addressText.empty()) return {{}, Error::make("not an IP address")};
  unsigned width = address.is_v4() ? 32 : 128;
  unsigned prefix = width;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // from_chars stops at the first character that is no digit, so "8x" is caught by end falling
    // short of the text.
    if (digits.empty() || err != std::errc() || end != digits.data() + digits.size() ||
        prefix > width) {
      return {{}, Error::make("prefix length must be 0 to " + std::to_string(width))};
    }
  }
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    if (prefix < 96)
      return {{}, Error::make("an IPv4-mapped network needs a prefix of 96 or more")};
    address = unmapped(address);
    // The first 96 bits are the fixed mapped part, so /104 leaves 8 bits of the IPv4 address.
    prefix -= 96;
  }
  if (address.is_v4()) {
    auto bytes = address.to_v4().to_bytes();
    clearHostBits(bytes, prefix);
    address = ip::address_v4(bytes);
  } else {
    auto v6 = address.to_v6();
    auto bytes = v6.to_bytes();
    clearHostBits(bytes, prefix);
    address = ip::address_v6(bytes, v6.scope_id());
  }
  return {IpNetwork{address, prefix}, Error()};
}

bool contains(const IpNetwork& network, const ip::address& peer) {
  ip::address a = unmapped(peer);
  if (a.is_v4() != network.base.is_v4()) return false;
  if (a.is_v4())
    return samePrefix(a.to_v4().to_bytes(), network.base.to_v4().to_bytes(), network.prefix);
  return samePrefix(a.to_v6().to_bytes(), network.base.to_v6().to_bytes(), network.prefix);
}

bool containsAny(const std::vector<IpNetwork>& networks, const ip::address& peer) {
  for (const IpNetwork& n : networks) {
    if (contains(n, peer)) return true;
  }
  return false;
}

}  // namespace vessard::ipnet

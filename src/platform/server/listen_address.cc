/*
 * Splits an address at the colon before its port: a bracketed host runs to its ']', any other host
 * to the last colon. Both branches only slice views of the input, and the result is filled in
 * after the port has passed its check. A failure therefore returns a default HostPort beside an
 * error that quotes the address.
 */
#include "platform/server/listen_address.h"

#include <charconv>

namespace vessard::http {
namespace {

Error addressError(std::string_view address, std::string_view why) {
  std::string text = "address ";
  text.append(address).append(": ").append(why);
  return Error::make(std::move(text));
}

}  // namespace

std::pair<HostPort, Error> splitHostPort(std::string_view address) {
  HostPort hp;
  std::string_view host;
  std::string_view port;
  if (!address.empty() && address.front() == '[') {
    std::size_t close = address.find(']');
    if (close == std::string_view::npos)
      return {hp, addressError(address, "missing ']' in address")};
    // Has to come before the next test, which reads the character after ']'.
    if (close + 1 == address.size()) return {hp, addressError(address, "missing port in address")};
    if (address[close + 1] != ':') {
      return {hp, addressError(address, address.find(':', close + 1) == std::string_view::npos
                                            ? "missing port in address"
                                            : "too many colons in address")};
    }
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos)
      return {hp, addressError(address, "missing port in address")};
    host = address.substr(0, colon);
    // "::1:80" splits into "::1" and "80"; the colon left in the host shows an IPv6 address
    // without brackets, which is refused.
    if (host.find(':') != std::string_view::npos) {
      return {hp, addressError(address, "too many colons in address")};
    }
    if (host.find_first_of("[]") != std::string_view::npos) {
      return {hp, addressError(address, "unexpected '[' or ']' in address")};
    }
    port = address.substr(colon + 1);
  }
  if (port.find_first_of(":[]") != std::string_view::npos) {
    return {hp, addressError(address, "too many colons in address")};
  }
  // An empty port skips parsing and stays 0. "80x" parses as 80 but stops short of the end, and
  // "65536" fails the range test.
  unsigned value = 0;
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return {hp, addressError(address, "invalid port")};
    }
  }
  hp.host.assign(host);
  hp.port = static_cast<std::uint16_t>(value);
  return {hp, {}};
}

}  // namespace vessard::http

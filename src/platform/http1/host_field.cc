/*
 * Checks a Host value by splitting it into a host and whatever follows it, then testing each
 * against its own character rules. A leading '[' selects the IP literal forms, and any other value
 * is read as a registered name up to its first colon. Both paths meet at one port check at the
 * end.
 */
#include "platform/http1/host_field.h"

#include <arpa/inet.h>

#include <string>

namespace vessard::http {
namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreservedOrSubDelim(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// A registered name; an IPv4 address is one too, as far as its characters go.
bool isRegName(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must lie inside the text: in "a%4" the '%' is at 1 and 1 + 2 reaches the size
      // 3, so it is refused.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!isUnreservedOrSubDelim(s[i])) {
      return false;
    }
  }
  return true;
}

// "v" hex digits "." then unreserved, sub-delims or ':' characters.
bool isFutureLiteral(std::string_view s) {
  if (s.empty() || (s[0] != 'v' && s[0] != 'V')) return false;
  std::size_t dot = s.find('.');
  // A dot at index 1 leaves no hex digits after the 'v', and a dot at the end leaves no address.
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == s.size()) return false;
  for (char c : s.substr(1, dot - 1)) {
    if (!isHex(c)) return false;
  }
  for (char c : s.substr(dot + 1)) {
    if (c != ':' && !isUnreservedOrSubDelim(c)) return false;
  }
  return true;
}

bool isIpv6Address(std::string_view s) {
  if (s.size() > 45) return false;  // longer than any textual IPv6 address
  // inet_pton takes a NUL-terminated string, which a view does not promise.
  std::string text(s);
  in6_addr address;
  return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool isPort(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool isValidHostField(std::string_view value) {
  std::string_view host = value;
  std::string_view rest;
  if (value.starts_with('[')) {
    std::size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view literal = value.substr(1, close - 1);
    if (!isIpv6Address(literal) && !isFutureLiteral(literal)) return false;
    rest = value.substr(close + 1);
    host = {};
  } else {
    // Splitting at the first colon leaves any later one in the port, where it fails: "::1" gives
    // an empty host and the port ":1".
    std::size_t colon = value.find(':');
    if (colon != std::string_view::npos) {
      host = value.substr(0, colon);
      rest = value.substr(colon);
    }
    if (!isRegName(host)) return false;
  }
  if (rest.empty()) return true;
  // Text straight after the bracket, as in "[::1]80", is refused here.
  return rest[0] == ':' && isPort(rest.substr(1));
}

}  // namespace vessard::http

/*
 * Parses a request target into path, query and host, and escapes a decoded path back for output.
 * parseRequestTarget clears the fields it owns, then tries the forms in order: star, origin,
 * CONNECT authority, absolute. Paths go through setPathAndQuery, which splits at the first '?'
 * before decoding, so an escaped %3F stays in the path. After a false return the fields may be
 * partly filled.
 */
#include "platform/http/request_target.h"

namespace vessard::http {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// The length of a leading "scheme:" (colon included), or 0 when the target has none.
std::size_t schemeLength(std::string_view target) {
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == ':') return i > 0 ? i + 1 : 0;
    if (!isSchemeChar(target[i], i == 0)) return 0;
  }
  return 0;
}

bool setPathAndQuery(std::string_view rest, Request& r) {
  std::size_t q = rest.find('?');
  r.hasQuery = q != std::string_view::npos;
  if (r.hasQuery) {
    r.rawQuery.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  } else {
    r.rawQuery.clear();
  }
  return percentDecode(rest, r.path);
}

}  // namespace

bool percentDecode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // An escape needs three bytes: in /a%2 the % is at index 2 of 4, two remain, and it is refused
    // before reading past the end.
    if (in.size() - i < 3) return false;
    int hi = hexValue(in[i + 1]);
    int lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // %41 gives 4 * 16 + 1 = 65, 'A'. Output is not scanned again, so %2541 becomes %41.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool parseRequestTarget(std::string_view method, std::string_view target, Request& r) {
  r.path.clear();
  r.rawQuery.clear();
  r.hasQuery = false;
  r.host.clear();
  if (target.empty()) return false;
  if (target == "*") {
    r.path.assign(1, '*');
    return true;
  }
  // Comes before the CONNECT test, so CONNECT /a//b keeps a path and sets no host.
  if (target.front() == '/') return setPathAndQuery(target, r);
  if (method == "CONNECT") {
    // Authority form: the whole target is the host and there is no path.
    if (target.find_first_of("/?#") != std::string_view::npos) return false;
    r.host.assign(target);
    return true;
  }
  std::size_t scheme = schemeLength(target);
  if (scheme == 0 || target.substr(scheme, 2) != "//") return false;
  std::string_view rest = target.substr(scheme + 2);
  std::size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  r.host.assign(authority);
  if (end == std::string_view::npos) return true;
  return setPathAndQuery(rest.substr(end), r);
}

std::string escapePath(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Without the cast, a byte such as 0xC3 could be negative and index outside hex; as 195 it
    // gives C and 3.
    auto u = static_cast<unsigned char>(c);
    bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    if (!keep) {
      switch (u) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '@':
        case '/':
          keep = true;
          break;
        default:
          break;
      }
    }
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 15]);
    }
  }
  return out;
}

}  // namespace vessard::http

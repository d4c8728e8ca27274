/*
 * Chooses between handing a request on, answering it and redirecting it, from its already parsed
 * target. decideRoute settles star and CONNECT first, then tries a quick path check that builds no
 * string; only paths failing it are cleaned and compared.
 */
#include "platform/http/route_decision.h"

#include "platform/http/request_target.h"
#include "platform/text/path.h"

namespace vessard::http {
namespace {

// The common case without building anything: rooted, no empty, "." or ".." segment.
bool isCleanRequestPath(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  // A final '/' leaves i at the end, so /a/b/ passes, while /a//b stops on an empty segment.
  for (std::size_t i = 1; i < p.size();) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view segment = p.substr(i, j - i);
    if (segment.empty() || segment == "." || segment == "..") return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

std::string cleanRequestPath(const std::string& path) {
  if (path.empty()) return "/";
  std::string clean = cleanPath(path.front() == '/' ? std::string_view(path) : "/" + path);
  // /a/../ cleans to / and must not get a second slash.
  if (path.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

RouteDecision decideRoute(const Request& r) {
  RouteDecision d;
  if (r.target == "*") {
    d.kind = r.method == "OPTIONS" ? RouteDecision::kOptionsStar : RouteDecision::kBadStar;
    return d;
  }
  if (r.method == "CONNECT") {
    if (r.path.empty()) d.kind = RouteDecision::kNotFound;
    return d;
  }
  if (isCleanRequestPath(r.path)) return d;
  std::string clean = cleanRequestPath(r.path);
  if (clean != r.path) {
    d.kind = RouteDecision::kRedirect;
    d.location = escapePath(clean);
    if (r.hasQuery) d.location.append("?").append(r.rawQuery);
  }
  return d;
}

}  // namespace vessard::http

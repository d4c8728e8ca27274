// What the router does with a request before the handler sees it, as a pure decision.
//
// "*" targets are answered by the router (OPTIONS: 200; anything else: 400); CONNECT keeps its
// path, and one with no path (host and port only) is not found; any other path that is not in
// clean form after percent-decoding is redirected to the clean form (a final '/' kept, "/"
// for an empty path), with '?' and the raw query when the request had one. The Location path
// is percent-escaped again so it reads back as the same path. Safe from any thread.
#pragma once

#include <string>

#include "platform/http/request.h"

namespace vessard::http {

struct RouteDecision {
  enum Kind { kHandler, kOptionsStar, kBadStar, kNotFound, kRedirect };
  Kind kind = kHandler;
  std::string location;  // for kRedirect
};

RouteDecision decideRoute(const Request& r);

// The clean form of a decoded request path: rooted, cleaned, a final '/' kept.
std::string cleanRequestPath(const std::string& path);

}  // namespace vessard::http

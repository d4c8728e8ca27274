#include "platform/http/router.h"

#include "platform/http/route_decision.h"

namespace vessard::http {
net::awaitable<void> routeRequest(const Handler& handler, ResponseWriter& w, const Request& r) {
  RouteDecision d = decideRoute(r);
  switch (d.kind) {
    case RouteDecision::kHandler:
      if (handler) co_await handler(w, r);
      co_return;
    case RouteDecision::kOptionsStar:
      w.WriteHeader(200);
      co_return;
    case RouteDecision::kBadStar:
      if (r.protoMajor > 1 || (r.protoMajor == 1 && r.protoMinor >= 1)) {
        w.Header().set("Connection", "close");
      }
      w.WriteHeader(400);
      co_return;
    case RouteDecision::kNotFound:
      w.Header().set("Content-Type", "text/plain; charset=utf-8");
      w.Header().set("Content-Length", "19");
      w.WriteHeader(404);
      (void)co_await w.Write("404 page not found\n");
      co_return;
    case RouteDecision::kRedirect:
      w.Header().set("Location", d.location);
      w.WriteHeader(301);
      co_return;
  }
}

}  // namespace vessard::http

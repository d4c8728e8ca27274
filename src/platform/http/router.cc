#include "platform/http/router.h"

#include "platform/http/answer_rules.h"
#include "platform/http/route_decision.h"

namespace vessard::http {
namespace {

// The answers the router makes itself.
net::awaitable<void> answerHere(ResponseWriter& w, const Request& r, RouteDecision d) {
  switch (d.kind) {
    case RouteDecision::kHandler:
      co_return;  // no handler: nothing answers
    case RouteDecision::kOptionsStar:
      w.WriteHeader(200);
      co_return;
    case RouteDecision::kBadStar:
      closeAfterAnswer(w.Header(), r);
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

}  // namespace

net::awaitable<void> routeRequest(const Handler& handler, ResponseWriter& w, const Request& r) {
  RouteDecision d = decideRoute(r);
  // The handler's own awaitable goes back to the caller as it is, so no coroutine frame of the
  // router's wraps every request.
  if (d.kind == RouteDecision::kHandler && handler) return handler(w, r);
  return answerHere(w, r, std::move(d));
}

}  // namespace vessard::http

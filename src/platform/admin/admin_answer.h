// What the admin listener answers, as a pure function of the request head, so it can be
// tested without sockets:
//   /healthz  GET or HEAD: 200 "ok\n" while serving, 503 "draining\n" during a drain
//   /metrics  GET or HEAD: 200, the exposition text (Prometheus text format 0.0.4)
//   any other path: 404; another method on those two paths: 405 with "Allow: GET, HEAD";
//   a request line that does not parse: 400.
// Every answer closes the connection ("Connection: close"); HEAD gets the head only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vessard::admin {

struct AdminState {
  bool draining = false;
  std::function<std::string()> metricsText;  // called only for /metrics
};

// head is the request's header block (request line to the empty line).
std::string adminAnswer(std::string_view head, const AdminState& state);

}  // namespace vessard::admin

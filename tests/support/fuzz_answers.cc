/*
 * Picks one of four answers by exact path and ignores the result of each write, so a refused write
 * does not end the handler early.
 */
#include "tests/support/fuzz_answers.h"

#include <string>

namespace vessard::testing {

http::net::awaitable<void> answerByPath(http::ResponseWriter& w, const http::Request& r) {
  if (r.path == "/length") {
    // For "/length?ab" this declares 2 bytes, and the target written has 10.
    w.Header().set("Content-Length", std::to_string(r.rawQuery.size()));
    (void)co_await w.Write(r.target);  // longer than declared: cut
  } else if (r.path == "/close") {
    w.Header().set("Connection", "close");
    (void)co_await w.Write(r.method);
  } else if (r.path == "/empty") {
    w.WriteHeader(204);
    (void)co_await w.Write(r.path);
  } else {
    for (const auto& [name, value] : r.header.fields()) {
      w.Header().add("X-" + name, value);
      (void)co_await w.Write(value);
    }
  }
}

}  // namespace vessard::testing

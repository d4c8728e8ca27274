#include "serve/close_with_error.h"

namespace vessard {

void closeWithError(http::ResponseWriter& w, const http::Request& r, int code) {
  if (r.protoMajor > 1 || (r.protoMajor == 1 && r.protoMinor >= 1)) {
    w.Header().set("Connection", "close");
  }
  w.WriteHeader(code);
}

}  // namespace vessard

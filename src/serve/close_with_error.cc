/*
 * Changes the headers before WriteHeader, so that the closing field goes out with the status.
 */
#include "serve/close_with_error.h"

#include "platform/http/answer_rules.h"

namespace vessard {

void closeWithError(http::ResponseWriter& w, const http::Request& r, int code) {
  http::closeAfterAnswer(w.Header(), r);
  w.WriteHeader(code);
}

}  // namespace vessard

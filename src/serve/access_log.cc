/*
 * Wraps the caller's writer for the length of one handler call and logs once that call is over.
 */
#include "serve/access_log.h"

#include "platform/log/logger.h"
#include "serve/access_line.h"
#include "serve/handler.h"
#include "serve/logging_response_writer.h"

namespace vessard {

boost::asio::awaitable<void> logHandler(const Settings& settings, http::ResponseWriter& w,
                                        const http::Request& r) {
  LoggingResponseWriter logged(w);
  co_await handler(settings, logged, r);
  // Runs only if the handler returns; one that throws leaves no line.
  logLine(formatAccessLine(r, w.Header(), logged.status));
}

}  // namespace vessard

// Start-up: configuration, the first catalogue, the handler, the listeners, then the hang-up
// loop for the rest of the process's life.
#include <signal.h>

#include <thread>

#include "app/descriptor_limit.h"
#include "app/fatal.h"
#include "app/signals_unix.h"
#include "catalog/search_paths.h"
#include "config/config.h"
#include "platform/log/logger.h"
#include "platform/server/server.h"
#include "serve/access_log.h"
#include "serve/handler.h"

using namespace vessard;

int main(int argc, char** argv) {
  setLogTimestamps(false);
  // A peer that closes mid-answer must fail the write, not kill the process (sendfile(2)
  // cannot be told MSG_NOSIGNAL).
  signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();

  auto [settings, err] = loadConfig(argc, argv);
  if (err) fatal(err.text());
  if (Error scanErr = scanSearchPaths(settings)) fatal(scanErr.text());

  // settings lives until the process ends: main never returns, and fatal leaves no
  // destructor to run.
  const Settings& s = settings;
  http::Handler serve;
  if (s.config.LogLevel >= 2) {
    serve = [&s](http::ResponseWriter& w, const http::Request& r) { return logHandler(s, w, r); };
  } else {
    serve = [&s](http::ResponseWriter& w, const http::Request& r) { return handler(s, w, r); };
  }
  http::startWorkers();

  // Each listener is a task of its own; either failing ends the whole process.
  const Config& c = s.config;
  if (!c.ListenTLS.empty()) {
    std::thread([&c, serve] {
      fatal(http::listenAndServeTLS(c.ListenTLS, c.CertFile, c.KeyFile, serve).text());
    }).detach();
  }
  if (!c.Listen.empty()) {
    std::thread([&c, serve] { fatal(http::listenAndServe(c.Listen, serve).text()); }).detach();
  }
  waitForSignal(s);
}

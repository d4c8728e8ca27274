// Start-up: configuration, the first catalogue, the handler, the listeners, then the hang-up
// loop for the rest of the process's life.
#include <signal.h>

#include <thread>

#include "app/descriptor_limit.h"
#include "app/fatal.h"
#include "app/service_notifier.h"
#include "app/signals_unix.h"
#include "app/startup.h"
#include "catalog/search_path_table.h"
#include "config/config.h"
#include "platform/log/logger.h"
#include "platform/server/server.h"
#include "serve/access_log.h"
#include "serve/handler.h"
#include "serve/kept_archives.h"

using namespace vessard;

int main(int argc, char** argv) {
  setLogTimestamps(false);
  // A peer that closes mid-answer must fail the write, not kill the process (sendfile(2)
  // cannot be told MSG_NOSIGNAL).
  signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();

  auto [configText, readErr] = readConfigArgument(argc, argv);
  if (readErr) fatal(readErr.text());
  auto [settings, err] = prepareToServe(configText, TableListing::asConfigured);
  if (err) fatal(err.text());
  if (settings.config.KeepArchivesOpen) {
    if (Error watchErr = watchSearchDirectories(settings)) fatal(watchErr.text());
  }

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

  // Ready once each listener accepts and the hang-up loop has its handler. The notifier lives
  // as long as the process: the listener threads are never joined.
  const Config& c = s.config;
  int parts = 1 + !c.ListenTLS.empty() + !c.Listen.empty();
  static ServiceNotifier notifier(parts);
  notifier.built(countCatalog());
  auto listening = [] { notifier.partReady(); };

  // Each listener is a task of its own; either failing ends the whole process.
  if (!c.ListenTLS.empty()) {
    std::thread([&c, serve, listening] {
      fatal(http::listenAndServeTLS(c.ListenTLS, c.CertFile, c.KeyFile, serve, listening).text());
    }).detach();
  }
  if (!c.Listen.empty()) {
    std::thread([&c, serve, listening] {
      fatal(http::listenAndServe(c.Listen, serve, listening).text());
    }).detach();
  }
  waitForSignal(s, notifier);
}

// Start-up: configuration, the first catalogue, the handler, the listeners, then the hang-up
// loop for the rest of the process's life.
#include <signal.h>

#include <thread>

#include "app/fatal.h"
#include "app/service_notifier.h"
#include "app/signals_unix.h"
#include "app/startup.h"
#include "catalog/search_paths.h"
#include "config/config.h"
#include "platform/http/server.h"
#include "platform/log/logger.h"
#include "serve/access_log.h"
#include "serve/handler.h"

using namespace vessard;

int main(int argc, char** argv) {
  setLogTimestamps(false);
  // A peer that closes mid-answer must fail the write, not kill the process (sendfile(2)
  // cannot be told MSG_NOSIGNAL).
  signal(SIGPIPE, SIG_IGN);

  auto [configText, readErr] = readConfigArgument(argc, argv);
  if (readErr) fatal(readErr.text());
  if (Error err = prepareToServe(configText, TableListing::asConfigured)) fatal(err.text());

  http::startWorkers(config.LogLevel >= 2 ? http::Handler(logHandler) : http::Handler(handler));

  // Ready once each listener accepts and the hang-up loop has its handler. The notifier lives
  // as long as the process: the listener threads are never joined.
  int parts = 1 + !config.ListenTLS.empty() + !config.Listen.empty();
  static ServiceNotifier notifier(parts);
  notifier.built(countCatalog());
  auto listening = [] { notifier.partReady(); };

  // Each listener is a task of its own; either failing ends the whole process.
  if (!config.ListenTLS.empty()) {
    std::thread([listening] {
      fatal(http::listenAndServeTLS(config.ListenTLS, config.CertFile, config.KeyFile, listening)
                .text());
    }).detach();
  }
  if (!config.Listen.empty()) {
    std::thread([listening] {
      fatal(http::listenAndServe(config.Listen, listening).text());
    }).detach();
  }
  waitForSignal(notifier);
}

// Start-up: configuration, the first catalogue, the handler, the listeners, then the hang-up
// loop for the rest of the process's life.
#include <signal.h>

#include <thread>

#include "app/descriptor_limit.h"
#include "app/fatal.h"
#include "app/signals_unix.h"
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
  raiseDescriptorLimit();

  if (Error err = loadConfig(argc, argv)) fatal(err.text());
  if (Error err = scanSearchPaths()) fatal(err.text());

  http::startWorkers(config.LogLevel >= 2 ? http::Handler(logHandler) : http::Handler(handler));

  // Each listener is a task of its own; either failing ends the whole process.
  if (!config.ListenTLS.empty()) {
    std::thread([] {
      fatal(http::listenAndServeTLS(config.ListenTLS, config.CertFile, config.KeyFile).text());
    }).detach();
  }
  if (!config.Listen.empty()) {
    std::thread([] { fatal(http::listenAndServe(config.Listen).text()); }).detach();
  }
  waitForSignal();
}

// Start-up: configuration, the first catalogue, the handler, the listeners, then the hang-up
// loop for the rest of the process's life.
#include <signal.h>

#include <chrono>
#include <thread>

#include "app/catalog_figures.h"
#include "app/descriptor_limit.h"
#include "app/fatal.h"
#include "app/service_notifier.h"
#include "app/signals_unix.h"
#include "app/startup.h"
#include "catalog/search_path_table.h"
#include "config/config.h"
#include "platform/admin/admin_listener.h"
#include "platform/log/logger.h"
#include "platform/metrics/exposition.h"
#include "platform/server/server.h"
#include "serve/access_log.h"
#include "serve/handler.h"
#include "serve/kept_archives.h"

using namespace vessard;

namespace {

// Every value was checked when the configuration was decoded.
lifecycle::ConnectionOptions connectionOptions(const Config& c) {
  lifecycle::ConnectionOptions o;
  o.headerTimeout = c.HeaderTimeout;
  o.idleTimeout = c.IdleTimeout;
  o.handshakeTimeout = c.HandshakeTimeout;
  for (const std::string& text : c.ProxyProtocol) {
    o.proxyNetworks.push_back(ipnet::parseNetwork(text).first);
  }
  return o;
}

void publishRebuild(double seconds) { publishCatalog(seconds, true); }
void publishNothing(double) {}

// A listener that ended without an error was shut by a drain; the process goes on.
void endOnError(const Error& err) {
  if (err) fatal(err.text());
}

}  // namespace

int main(int argc, char** argv) {
  setLogTimestamps(false);
  // A peer that closes mid-answer must fail the write, not kill the process (sendfile(2)
  // cannot be told MSG_NOSIGNAL).
  signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();

  auto [configText, readErr] = readConfigArgument(argc, argv);
  if (readErr) fatal(readErr.text());
  auto buildStart = std::chrono::steady_clock::now();
  auto [settings, err] = prepareToServe(configText, TableListing::asConfigured);
  double firstBuild =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - buildStart).count();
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
  const Config& c = s.config;
  bool admin = !c.AdminListen.empty();
  if (admin) {
    // Counting starts before any listener, so every answer is counted.
    metrics::enableCounting();
    publishCatalog(firstBuild, false);
  }
  http::startWorkers();

  // Ready once each listener accepts and the hang-up loop has its handler. The notifier lives
  // as long as the process: the listener threads are never joined.
  int parts = 1 + !c.ListenTLS.empty() + !c.Listen.empty();
  static ServiceNotifier notifier(parts);
  notifier.built(countCatalog());
  auto listening = [] { notifier.partReady(); };

  // Each listener is a task of its own; either failing ends the whole process.
  lifecycle::ConnectionOptions options = connectionOptions(c);
  if (admin) {
    std::thread([&c] {
      Error err = admin::listenAndServeAdmin(c.AdminListen, [] {
        return metrics::renderMetrics(metrics::sumCounters(), metrics::catalogFigures());
      });
      fatal("AdminListen: " + err.text());
    }).detach();
  }
  if (!c.ListenTLS.empty()) {
    std::thread([&c, serve, options, listening] {
      endOnError(
          http::listenAndServeTLS(c.ListenTLS, c.CertFile, c.KeyFile, serve, options, listening));
    }).detach();
  }
  if (!c.Listen.empty()) {
    std::thread([&c, serve, options, listening] {
      endOnError(http::listenAndServe(c.Listen, serve, options, listening));
    }).detach();
  }
  waitForSignal(s, notifier, admin ? publishRebuild : publishNothing);
}

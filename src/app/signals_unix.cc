#include "app/signals_unix.h"

#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "app/fatal.h"
#include "catalog/search_path_table.h"
#include "platform/lifecycle/drain.h"
#include "platform/log/logger.h"

namespace vessard {
namespace {

using Clock = std::chrono::steady_clock;

// The queue of one place: `queued` is true while a hang-up waits to be taken. The semaphore
// wakes the loop for a hang-up and for a quit alike; the loop looks at both flags each time.
// A hang-up that finds the place taken is dropped.
sem_t wake;
std::atomic<bool> queued{false};
std::atomic<int> quits{0};

void onHangup(int) {
  if (!queued.exchange(true)) sem_post(&wake);
}

// Only what is safe in a handler: the health check turns at once, the loop does the rest.
void onQuit(int) {
  vessard::drain::markDraining();
  quits.fetch_add(1);
  sem_post(&wake);
}

void subscribe(int signo, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(signo, &sa, nullptr);
}

// Waits for the semaphore; during a drain, at most a short tick, so the loop can look at the
// clock and the connections.
void waitForWake(bool draining) {
  if (!draining) {
    while (sem_wait(&wake) != 0 && errno == EINTR) {
    }
    return;
  }
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_nsec += 20'000'000;
  if (until.tv_nsec >= 1'000'000'000) {
    until.tv_nsec -= 1'000'000'000;
    ++until.tv_sec;
  }
  while (sem_timedwait(&wake, &until) != 0 && errno == EINTR) {
  }
}

// One drain's progress, from the first SIGQUIT.
struct DrainRun {
  Clock::time_point started;
  bool listenersClosed = false;
};

void driveDrain(const Config& c, DrainRun& run) {
  if (quits.load() >= 2) _exit(0);
  Clock::duration since = Clock::now() - run.started;
  if (!run.listenersClosed && since >= c.DrainDelay) {
    drain::closeListeners();
    drain::drainConnections();
    run.listenersClosed = true;
  }
  std::size_t open = drain::openConnections();
  if (run.listenersClosed && open == 0) _exit(0);
  if (since >= c.DrainTimeout) {
    logLine("drain: " + std::to_string(open) + " connections cut after DrainTimeout");
    _exit(0);
  }
}

}  // namespace

void waitForSignal(const Settings& settings, ServiceNotifier& notifier,
                   void (*afterBuild)(double seconds)) {
  sem_init(&wake, 0, 0);
  subscribe(SIGHUP, onHangup);
  const Config& c = settings.config;
  if (c.DrainTimeout.count() > 0) subscribe(SIGQUIT, onQuit);
  notifier.partReady();
  std::optional<DrainRun> run;
  for (;;) {
    waitForWake(run.has_value());
    if (queued.load()) {
      queued.store(false);
      Clock::time_point start = Clock::now();
      notifier.rebuildStarting();
      if (Error err = scanSearchPaths(settings)) fatal(err.text());
      notifier.built(countCatalog());
      afterBuild(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (quits.load() > 0) {
      if (!run) run = DrainRun{Clock::now()};
      driveDrain(c, *run);
    }
  }
}

}  // namespace vessard

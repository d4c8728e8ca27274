#include "app/signals_unix.h"

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "app/fatal.h"
#include "catalog/search_path_table.h"

namespace vessard {
namespace {

// The queue of one place: `queued` is true while a hang-up waits to be taken, and the
// semaphore wakes the loop. A hang-up that finds the place taken is dropped.
sem_t hangupReady;
std::atomic<bool> queued{false};

void onHangup(int) {
  if (!queued.exchange(true)) sem_post(&hangupReady);
}

}  // namespace

void waitForSignal(const Settings& settings, ServiceNotifier& notifier) {
  sem_init(&hangupReady, 0, 0);
  struct sigaction sa = {};
  sa.sa_handler = onHangup;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &sa, nullptr);
  notifier.partReady();
  for (;;) {
    while (sem_wait(&hangupReady) != 0 && errno == EINTR) {
    }
    queued.store(false);
    notifier.rebuildStarting();
    if (Error err = scanSearchPaths(settings)) fatal(err.text());
    notifier.built(countCatalog());
  }
}

}  // namespace vessard

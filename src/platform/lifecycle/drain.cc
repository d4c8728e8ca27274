#include "platform/lifecycle/drain.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace vessard::drain {

namespace {

std::atomic<bool> isDraining{false};
std::atomic<bool> isClosed{false};

// The registries below live as long as the process and are never destroyed: threads that
// are never joined may still touch them while static destructors run at exit.
std::mutex listenersMutex;
std::vector<int>& listeners = *new std::vector<int>;  // guarded by listenersMutex

// One thread's connections and hooks. Only that thread changes them; `open` is read by
// others.
struct ThreadRegistry {
  std::atomic<std::int64_t> open{0};
  std::unordered_set<OnDrain*> hooks;
  boost::asio::any_io_executor executor;  // set by the thread's first hook
  bool executorKnown = false;             // guarded by registriesMutex once true
};

std::mutex registriesMutex;
std::vector<std::unique_ptr<ThreadRegistry>>& registries =
    *new std::vector<std::unique_ptr<ThreadRegistry>>;  // guarded by registriesMutex

thread_local ThreadRegistry* mine = nullptr;

ThreadRegistry& local() {
  if (mine == nullptr) {
    auto r = std::make_unique<ThreadRegistry>();
    mine = r.get();
    std::lock_guard lock(registriesMutex);
    registries.push_back(std::move(r));
  }
  return *mine;
}

}  // namespace

void markDraining() { isDraining.store(true, std::memory_order_relaxed); }

bool draining() { return isDraining.load(std::memory_order_relaxed); }

void registerListener(int fd) {
  std::lock_guard lock(listenersMutex);
  listeners.push_back(fd);
}

void closeListeners() {
  isClosed.store(true);
  std::lock_guard lock(listenersMutex);
  // Shutting a listening socket wakes its accept with an error and refuses new connections;
  // the descriptor stays open, so no other thread can find it reused under it.
  for (int fd : listeners) ::shutdown(fd, SHUT_RDWR);
}

bool listenersClosed() { return isClosed.load(); }

void drainConnections() {
  markDraining();
  std::lock_guard lock(registriesMutex);
  for (const auto& r : registries) {
    if (!r->executorKnown) continue;
    ThreadRegistry* registry = r.get();
    boost::asio::post(r->executor, [registry] {
      // A hook may end its connection, but never destroys a hook while this runs: that
      // happens on a later turn of the loop.
      std::vector<OnDrain*> now(registry->hooks.begin(), registry->hooks.end());
      for (OnDrain* h : now) {
        if (registry->hooks.count(h)) h->run();
      }
    });
  }
}

std::size_t openConnections() {
  std::int64_t sum = 0;
  std::lock_guard lock(registriesMutex);
  for (const auto& r : registries) sum += r->open.load(std::memory_order_relaxed);
  return sum > 0 ? static_cast<std::size_t>(sum) : 0;
}

OpenConnection::OpenConnection() {
  ThreadRegistry& r = local();
  r.open.store(r.open.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

OpenConnection::~OpenConnection() {
  ThreadRegistry& r = local();
  r.open.store(r.open.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

OnDrain::OnDrain(boost::asio::any_io_executor executor, std::function<void()> hook)
    : hook(std::move(hook)) {
  ThreadRegistry& r = local();
  if (!r.executorKnown) {
    std::lock_guard lock(registriesMutex);
    r.executor = std::move(executor);
    r.executorKnown = true;
  }
  r.hooks.insert(this);
}

OnDrain::~OnDrain() { local().hooks.erase(this); }

}  // namespace vessard::drain

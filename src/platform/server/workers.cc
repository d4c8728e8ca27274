#include "platform/server/workers.h"

#include <sched.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/logger.h"
#include "platform/server/server.h"

namespace vessard::http {
namespace {

struct Worker {
  boost::asio::io_context context{1};  // one thread runs it
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning =
      boost::asio::make_work_guard(context);
};

// Filled once under startOnce, then only read. Never destroyed: the detached threads run the
// loops until the process ends, and static destructors run before that.
std::vector<std::unique_ptr<Worker>>& workers = *new std::vector<std::unique_ptr<Worker>>;
std::atomic<std::size_t> nextIndex{0};
std::once_flag startOnce;

std::size_t cpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

void runWorker(Worker* w) {
  for (;;) {
    try {
      w->context.run();
      return;
    } catch (const std::exception& e) {
      // Connection tasks catch their own faults; this is a last resort that keeps the loop.
      logLine(std::string("http: worker loop: ") + e.what());
    }
  }
}

}  // namespace

void startWorkers() {
  std::call_once(startOnce, [&] {
    std::size_t n = cpuCount();
    for (std::size_t i = 0; i < n; ++i) workers.push_back(std::make_unique<Worker>());
    for (auto& w : workers) std::thread(runWorker, w.get()).detach();
  });
}

boost::asio::io_context& nextWorker() {
  std::size_t i = nextIndex.fetch_add(1, std::memory_order_relaxed) % workers.size();
  return workers[i]->context;
}

std::size_t workerCount() { return workers.size(); }

boost::asio::io_context& worker(std::size_t i) { return workers[i]->context; }

}  // namespace vessard::http

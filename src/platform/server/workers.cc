#include "platform/server/workers.h"

#include <sched.h>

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
std::vector<boost::asio::io_context*>& loops = *new std::vector<boost::asio::io_context*>;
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
    for (std::size_t i = 0; i < n; ++i) {
      workers.push_back(std::make_unique<Worker>());
      loops.push_back(&workers.back()->context);
    }
    for (auto& w : workers) std::thread(runWorker, w.get()).detach();
  });
}

const std::vector<boost::asio::io_context*>& workerLoops() { return loops; }

}  // namespace vessard::http

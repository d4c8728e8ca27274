/*
 * Callers append functions to a mutex-guarded queue without waiting for them to run, while a
 * single detached thread takes them from the front and runs them one at a time.
 */
#include "platform/base/background_release.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vessard {
namespace {

struct ReleaseQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> work;  // guarded by mutex

  ReleaseQueue() {
    std::thread([this] {
      for (;;) {
        std::function<void()> next;
        {
          std::unique_lock<std::mutex> lock(mutex);
          ready.wait(lock, [this] { return !work.empty(); });
          next = std::move(work.front());
          work.pop_front();
        }
        // Runs with the mutex released, so a slow destructor does not hold up callers that are
        // queueing more work.
        next();
      }
    }).detach();
  }
};

ReleaseQueue& releaseQueue() {
  // Never destroyed: the thread outlives static destruction at exit.
  static ReleaseQueue* queue = new ReleaseQueue();
  return *queue;
}

}  // namespace

void releaseInBackground(std::function<void()> work) {
  ReleaseQueue& q = releaseQueue();
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.work.push_back(std::move(work));
  }
  q.ready.notify_one();
}

}  // namespace vessard

// A process-wide allowance of answer bytes that HTTP/2 streams may hold in their buffers.
//
// A stream takes bytes before its buffer grows and gives them back when the buffer goes; when
// take fails it asks to be woken once room may be there, and tries again. The allowance is
// shared by every worker thread: take and give are lock-free, the list of waiters has a lock.
// A wake function is called on the thread that gives bytes back (or at once, when the room is
// already there), so it must only hand the news on, for example by posting to the waiter's
// own event loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace vessard::http2 {

class BodyBudget {
 public:
  // What the process-wide budget allows: the buffers of 64 connections whose streams all hold
  // their most.
  static constexpr std::size_t defaultLimit = 64 << 20;

  explicit BodyBudget(std::size_t limit) : limit(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // The one every HTTP/2 stream of the process uses, with defaultLimit.
  static BodyBudget& process();

  // Takes n bytes if they fit; false (and nothing taken) otherwise.
  bool take(std::size_t n);
  // Gives n bytes back and wakes every waiter.
  void give(std::size_t n);
  // Calls wake once: now if n bytes fit, else after the next give.
  void waitForRoom(std::size_t n, std::function<void()> wake);

  std::size_t used() const { return inUse.load(); }

 private:
  const std::size_t limit;
  std::atomic<std::size_t> inUse{0};
  std::mutex lock;
  std::vector<std::function<void()>> waiters;
};

}  // namespace vessard::http2

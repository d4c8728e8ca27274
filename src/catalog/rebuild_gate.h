// The gate that holds selections back while a catalogue build runs, without blocking the
// event loop threads that serve them.
//
// The building thread calls close() before it starts and open() after it has published the
// new table. A coroutine that co_awaits wait() while the gate is closed parks a timer on its
// own executor and sleeps until open(); once the builder has closed the gate, no new waiter
// passes until it opens again, which gives a waiting rebuild precedence over new readers.
// All members are safe to call from any thread. Each waiter's executor must run its
// handlers one at a time (an event loop run by one thread, or a strand). isClosed() only
// reads: a caller that finds the gate open skips wait() and writes nothing shared.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <vector>

namespace vessard {

class RebuildGate {
 public:
  void close();
  void open();
  bool isClosed() const { return closed.load(std::memory_order_acquire); }
  boost::asio::awaitable<void> wait();

 private:
  std::mutex mutex;
  std::atomic<bool> closed{false};                                 // written under mutex
  std::vector<std::shared_ptr<boost::asio::steady_timer>> parked;  // guarded by mutex
};

}  // namespace vessard

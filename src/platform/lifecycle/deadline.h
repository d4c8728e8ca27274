// A connection's one time limit at a time: armed for a stretch (waiting for a request, reading
// a header block, a handshake), it runs the connection's closer if the stretch outlasts it.
//
// arm with a zero duration disarms: an unset time-out means no limit. Re-arming replaces the
// previous limit. The closer runs on the executor's thread, never after the Deadline is
// destroyed, and at most once per arming; expired() tells afterwards that it ran. A Deadline
// belongs to one connection and its thread.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vessard::lifecycle {

class Deadline {
 public:
  Deadline(boost::asio::any_io_executor executor, std::function<void()> closer);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void arm(std::chrono::milliseconds limit);
  void disarm();
  bool expired() const { return state->expired; }

 private:
  // Shared with the timer's pending wait, which may complete after the Deadline is gone.
  struct State {
    std::function<void()> closer;
    std::uint64_t arming = 0;
    bool armed = false;
    bool expired = false;
  };
  std::shared_ptr<State> state;
  boost::asio::steady_timer timer;
};

}  // namespace vessard::lifecycle

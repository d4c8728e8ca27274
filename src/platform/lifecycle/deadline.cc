/*
 * Runs a closer once an armed stretch outlasts its limit, through one steady timer and a state
 * block it shares with the pending wait.
 */
#include "platform/lifecycle/deadline.h"

namespace vessard::lifecycle {

Deadline::Deadline(boost::asio::any_io_executor executor, std::function<void()> closer)
    : state(std::make_shared<State>()), timer(std::move(executor)) {
  state->closer = std::move(closer);
}

Deadline::~Deadline() { state->closer = nullptr; }

void Deadline::arm(std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return disarm();
  std::uint64_t arming = ++state->arming;
  state->armed = true;
  timer.expires_after(limit);
  // Cancelling cannot recall a completion already queued with success, so the captured arming
  // number tells a stale wait from the current one.
  timer.async_wait([s = state, arming](const boost::system::error_code& ec) {
    if (ec || s->arming != arming || !s->armed || !s->closer) return;
    s->armed = false;
    s->expired = true;
    s->closer();
  });
}

void Deadline::disarm() {
  if (!state->armed) return;
  state->armed = false;
  ++state->arming;
  timer.cancel();
}

}  // namespace vessard::lifecycle

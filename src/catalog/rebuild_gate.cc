#include "catalog/rebuild_gate.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vessard {

namespace net = boost::asio;

void RebuildGate::close() {
  std::lock_guard lock(mutex);
  closed.store(true, std::memory_order_release);
}

void RebuildGate::open() {
  std::vector<std::shared_ptr<net::steady_timer>> woken;
  {
    std::lock_guard lock(mutex);
    closed.store(false, std::memory_order_release);
    woken.swap(parked);
  }
  // Each timer is touched only on its own executor. Moving the expiry into the past, rather
  // than cancelling, also wakes a waiter whose wait has not been started yet.
  for (auto& t : woken) {
    net::post(t->get_executor(), [t] { t->expires_at(net::steady_timer::time_point::min()); });
  }
}

net::awaitable<void> RebuildGate::wait() {
  // The usual case, an open gate, costs one load and no timer.
  if (!isClosed()) co_return;
  auto executor = co_await net::this_coro::executor;
  auto timer = std::make_shared<net::steady_timer>(executor, net::steady_timer::time_point::max());
  {
    std::lock_guard lock(mutex);
    if (!isClosed()) co_return;
    parked.push_back(timer);
  }
  boost::system::error_code ec;
  co_await timer->async_wait(net::redirect_error(net::use_awaitable, ec));
}

}  // namespace vessard

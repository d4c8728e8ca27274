#include "platform/http2/body_budget.h"

#include <utility>

namespace vessard::http2 {

BodyBudget& BodyBudget::process() {
  static BodyBudget instance(defaultLimit);
  return instance;
}

bool BodyBudget::take(std::size_t n) {
  std::size_t now = inUse.load();
  while (now + n <= limit) {
    if (inUse.compare_exchange_weak(now, now + n)) return true;
  }
  return false;
}

void BodyBudget::give(std::size_t n) {
  inUse.fetch_sub(n);
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard<std::mutex> hold(lock);
    woken.swap(waiters);
  }
  for (auto& wake : woken) wake();
}

void BodyBudget::waitForRoom(std::size_t n, std::function<void()> wake) {
  {
    // Checked under the lock that give takes after lowering the count, so no give is missed.
    std::lock_guard<std::mutex> hold(lock);
    if (inUse.load() + n > limit) {
      waiters.push_back(std::move(wake));
      return;
    }
  }
  wake();
}

}  // namespace vessard::http2

/*
 * Checks the byte accounting and the wake calls on one thread, then that the count returns to zero
 * after four threads take and give concurrently.
 */
#include "platform/http2/body_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vessard::http2 {
namespace {

TEST(BodyBudget, TakesWhatFitsAndWakesWaitersWhenBytesComeBack) {
  BodyBudget budget(100);
  EXPECT_TRUE(budget.take(60));
  EXPECT_FALSE(budget.take(50));
  EXPECT_EQ(budget.used(), 60u);

  int early = 0;
  budget.waitForRoom(40, [&] { ++early; });
  EXPECT_EQ(early, 1) << "room was there: woken at once";

  int woken = 0;
  // 60 held plus 50 exceeds 100, so this wake is kept until give(20) lowers the count to 40.
  budget.waitForRoom(50, [&] { ++woken; });
  EXPECT_EQ(woken, 0);
  budget.give(20);
  EXPECT_EQ(woken, 1);
  budget.give(10);
  EXPECT_EQ(woken, 1) << "each wait wakes once";
  // Waking reserved nothing: 60 - 20 - 10 leaves 30, so 70 fits exactly.
  EXPECT_TRUE(budget.take(70));
  EXPECT_EQ(budget.used(), 100u);
}

TEST(BodyBudget, ManyThreadsNeverTakeMoreThanTheLimit) {
  BodyBudget budget(1000);
  std::vector<std::thread> threads;
  std::atomic<bool> over{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        if (!budget.take(7)) continue;
        if (budget.used() > 1000) over = true;
        budget.give(7);
      }
    });
  }
  // Joining first keeps the captured locals alive and makes the final count settled.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(over);
  EXPECT_EQ(budget.used(), 0u);
}

}  // namespace
}  // namespace vessard::http2

/*
 * Checks that dropping the last of two shared references runs the value's destructor on a thread
 * other than the one that dropped it.
 */
#include "platform/base/background_release.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vessard {
namespace {

// Records the thread its destructor ran on.
struct Tracked {
  std::promise<std::thread::id>* freedOn;
  explicit Tracked(std::promise<std::thread::id>* p) : freedOn(p) {}
  // Empties the source, so the temporary passed to shareReleasedInBackground does not fulfil the
  // promise when it dies on the test's own thread.
  Tracked(Tracked&& o) noexcept : freedOn(std::exchange(o.freedOn, nullptr)) {}
  ~Tracked() {
    if (freedOn) freedOn->set_value(std::this_thread::get_id());
  }
};

TEST(BackgroundRelease, LastReferenceFreesOffTheDroppingThread) {
  std::promise<std::thread::id> freed;
  auto shared = shareReleasedInBackground(Tracked(&freed));
  auto copy = shared;
  shared.reset();
  copy.reset();
  auto future = freed.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace vessard

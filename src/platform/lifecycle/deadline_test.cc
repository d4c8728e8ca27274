/*
 * Drives a Deadline on a private io_context and counts the calls of its closer. The tests run the
 * loop until no work is left, then compare the count. Closer and checks share the test's thread,
 * so a plain int is enough.
 */
#include "platform/lifecycle/deadline.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <optional>

namespace vessard::lifecycle {
namespace {

namespace net = boost::asio;
using std::chrono::milliseconds;

// Runs the loop until nothing is left to do: a pending deadline either fires or was withdrawn.
struct Case {
  const char* name;
  void (*use)(Deadline&);
  int calls;
};

TEST(Deadline, FiresOnlyWhenArmedAndNotReplaced) {
  const Case cases[] = {
      {"armed", [](Deadline& d) { d.arm(milliseconds(5)); }, 1},
      {"never armed", [](Deadline&) {}, 0},
      {"zero is no limit", [](Deadline& d) { d.arm(milliseconds(0)); }, 0},
      {"disarmed",
       [](Deadline& d) {
         d.arm(milliseconds(5));
         d.disarm();
       },
       0},
      {"zero disarms",
       [](Deadline& d) {
         d.arm(milliseconds(5));
         d.arm(milliseconds(0));
       },
       0},
      {"re-armed runs once",
       [](Deadline& d) {
         d.arm(milliseconds(5));
         // Setting the new expiry cancels the 5 ms wait, so only the 10 ms one reaches the closer
         // and the count is 1, not 2.
         d.arm(milliseconds(10));
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::io_context loop;
    int calls = 0;
    Deadline d(loop.get_executor(), [&] { ++calls; });
    c.use(d);
    loop.run();
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(d.expired(), c.calls > 0);
  }
}

TEST(Deadline, NeverRunsAfterItIsGone) {
  net::io_context loop;
  int calls = 0;
  {
    Deadline d(loop.get_executor(), [&] { ++calls; });
    d.arm(milliseconds(1));
    // Let the time pass, so the wait completes with success, but destroy first.
    std::this_thread::sleep_for(milliseconds(20));
  }
  loop.run();
  EXPECT_EQ(calls, 0);
}

TEST(Deadline, ArmedAgainAfterExpiry) {
  net::io_context loop;
  int calls = 0;
  std::optional<Deadline> d;
  d.emplace(loop.get_executor(), [&] {
    // The closer arms its own Deadline again. The armed flag is cleared before the closer is
    // called, so this new limit stands. The second call finds the count at 2 and arms nothing,
    // which lets the loop end.
    if (++calls == 1) d->arm(milliseconds(2));
  });
  d->arm(milliseconds(2));
  loop.run();
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vessard::lifecycle

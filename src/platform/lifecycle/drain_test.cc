/*
 * Exercises the drain with real threads and a real socket. Two worker loops each register hooks
 * and connections from their own thread, and the main thread then starts the drain and reads the
 * counts. A second test blocks a thread in accept and checks that closing the listeners releases
 * it. The drain state is process-wide, so what one test sets stays set for the next.
 */
#include "platform/lifecycle/drain.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>

namespace vessard::drain {
namespace {

namespace net = boost::asio;

// A worker loop on a thread of its own, as the server runs them.
class Loop {
 public:
  Loop() : work(net::make_work_guard(context)), thread([this] { context.run(); }) {}
  ~Loop() {
    // run() returns only once the guard is gone and the queue is empty; joining before this reset
    // would block forever.
    work.reset();
    thread.join();
  }
  template <class F>
  auto run(F f) {
    // The future blocks the caller until f has run on the loop's thread, so the test can read what
    // f wrote without a lock.
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    net::post(context, [&task] { task(); });
    return result.get();
  }
  // Declared ahead of the guard and the thread, so it is built before they use it and destroyed
  // after them.
  net::io_context context;

 private:
  net::executor_work_guard<net::io_context::executor_type> work;
  std::thread thread;
};

// One test, in order: the drain is process-wide and cannot be undone.
TEST(Drain, HooksRunOnTheirLoopsAndCountsAdd) {
  Loop a, b;
  EXPECT_FALSE(draining());
  std::atomic<int> ranOnA{0}, ranOnB{0}, ranGone{0};
  std::thread::id idA = a.run([] { return std::this_thread::get_id(); });
  std::unique_ptr<OnDrain> hookA, gone;
  std::unique_ptr<OpenConnection> connA1, connA2, connB;
  a.run([&] {
    hookA = std::make_unique<OnDrain>(a.context.get_executor(), [&] {
      if (std::this_thread::get_id() == idA) ++ranOnA;
    });
    gone = std::make_unique<OnDrain>(a.context.get_executor(), [&] { ++ranGone; });
    connA1 = std::make_unique<OpenConnection>();
    connA2 = std::make_unique<OpenConnection>();
    // Destroyed before the drain starts, so its count must stay 0.
    gone.reset();
    return 0;
  });
  std::unique_ptr<OnDrain> hookB;
  b.run([&] {
    hookB = std::make_unique<OnDrain>(b.context.get_executor(), [&] { ++ranOnB; });
    connB = std::make_unique<OpenConnection>();
    return 0;
  });
  // Two connections on a and one on b, summed here from a third thread.
  EXPECT_EQ(openConnections(), 3u);

  drainConnections();
  EXPECT_TRUE(draining());
  a.run([] { return 0; });  // the posted hooks ran before this
  b.run([] { return 0; });
  EXPECT_EQ(ranOnA, 1);
  EXPECT_EQ(ranOnB, 1);
  EXPECT_EQ(ranGone, 0);

  // A hook is erased from the registry of the calling thread, so it has to be reset on the loop
  // that created it.
  a.run([&] {
    connA1.reset();
    connA2.reset();
    hookA.reset();
    return 0;
  });
  EXPECT_EQ(openConnections(), 1u);
  b.run([&] {
    connB.reset();
    hookB.reset();
    return 0;
  });
  EXPECT_EQ(openConnections(), 0u);
}

TEST(Drain, ClosingListenersWakesABlockedAccept) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0, which lets the kernel pick a free one.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  registerListener(fd);
  auto accepted = std::async(std::launch::async, [fd] { return ::accept(fd, nullptr, nullptr); });
  // Gives the other thread time to block in accept, the state the test is about.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(listenersClosed());
  closeListeners();
  EXPECT_TRUE(listenersClosed());
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_LT(accepted.get(), 0);
  ::close(fd);
}

}  // namespace
}  // namespace vessard::drain

// The listener that accepts on every worker loop, over loopback: an address that another
// socket holds fails to open, shared or not, and connections are started on the loop that
// accepted them, spread over the loops.
// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/server/listener.h"
#include "platform/server/server.h"
#include "platform/server/workers.h"

namespace vessard::http {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A listening socket of this test on a port of its own; shareable sets SO_REUSEPORT as a
// second server of the same user would.
int holdPort(bool shareable, std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (shareable) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

TEST(LoopListeners, AddressInUse) {
  startWorkers();
  struct Case {
    const char* name;
    bool shareable;
  } cases[] = {{"held by a plain listener", false}, {"held by a shared listener", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint16_t port = 0;
    int held = holdPort(c.shareable, port);
    ASSERT_GE(held, 0);
    std::string address = "127.0.0.1:" + std::to_string(port);
    // On success the call would serve for ever: wait for its failure a bounded time.
    auto failed = std::make_shared<std::promise<Error>>();
    std::future<Error> outcome = failed->get_future();
    std::thread([failed, address] {
      failed->set_value(acceptOnEveryLoop(address, [](tcp::socket, std::string) {}));
    }).detach();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the listener opened on a port in use";
    EXPECT_EQ(outcome.get().text(), "listen tcp " + address + ": bind: Address already in use");
    ::close(held);
  }
}

TEST(LoopListeners, ConnectionsStartOnTheLoopThatAccepted) {
  startWorkers();
  std::uint16_t port = 0;
  ::close(holdPort(false, port));  // a port that was free a moment ago
  std::string address = "127.0.0.1:" + std::to_string(port);

  std::mutex mutex;
  std::set<std::size_t> loopsSeen;  // guarded by mutex
  std::atomic<int> offLoop{0};
  std::thread([&, address] {
    // Returns only on failure; the test then fails on the connections below.
    Error err = acceptOnEveryLoop(address, [&](tcp::socket socket, std::string remote) {
      const auto& loops = workerLoops();
      std::size_t loop = loops.size();
      for (std::size_t i = 0; i < loops.size(); ++i) {
        if (loops[i]->get_executor().running_in_this_thread() &&
            &socket.get_executor().context() == loops[i]) {
          loop = i;
        }
      }
      if (loop == loops.size()) ++offLoop;
      {
        std::lock_guard lock(mutex);
        loopsSeen.insert(loop);
      }
      std::string greeting = remote.starts_with("127.0.0.1:") ? "ok" : "??";
      boost::system::error_code ec;
      net::write(socket, net::buffer(greeting), ec);
    });
    ADD_FAILURE() << err.text();
  }).detach();

  net::io_context context;
  constexpr int kConnections = 32;
  for (int i = 0; i < kConnections; ++i) {
    tcp::socket s(context);
    boost::system::error_code ec;
    for (int tries = 0; tries < 200; ++tries) {
      s.connect({net::ip::make_address("127.0.0.1"), port}, ec);
      if (!ec) break;
      s.close();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(ec) << ec.message();
    char got[2];
    net::read(s, net::buffer(got), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(std::string(got, 2), "ok");
  }
  EXPECT_EQ(offLoop.load(), 0);
  std::lock_guard lock(mutex);
  // The kernel spreads connections by their addresses: 32 all on one of two or more
  // listeners would be a one-in-two-billion chance.
  if (workerLoops().size() > 1) {
    EXPECT_GT(loopsSeen.size(), 1u);
  }
}

}  // namespace
}  // namespace vessard::http

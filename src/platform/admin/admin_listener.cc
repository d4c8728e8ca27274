/*
 * Runs the admin listener on an event loop of its own, in the thread that calls
 * listenAndServeAdmin(). One coroutine accepts connections and starts another for each, all on
 * that loop. The call blocks until accepting fails for good, then returns the error that the
 * accept coroutine stored.
 */
#include "platform/admin/admin_listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/server/listener.h"

namespace vessard::admin {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// acceptor and ended are references into the caller's frame, which outlives the coroutine because
// the caller is blocked in run(). The address and metrics are held by value.
net::awaitable<void> acceptAll(tcp::acceptor& acceptor, std::string address,
                               std::shared_ptr<const MetricsText> metrics, Error& ended) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      // A lack of descriptors passes; anything else ends the listener.
      if (ec == boost::system::errc::too_many_files_open ||
          ec == boost::system::errc::too_many_files_open_in_system) {
        // The waiting connection stays queued, so retrying at once would fail again and spin; the
        // pause lets descriptors be freed.
        net::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
        co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
        continue;
      }
      ended = Error::make("accept tcp " + address + ": " + ec.message());
      co_return;
    }
    // Taken beforehand because the socket is moved away in the call below.
    auto executor = socket.get_executor();
    net::co_spawn(executor, serveAdminConnection(std::move(socket), metrics), net::detached);
  }
}

}  // namespace

Error listenAndServeAdmin(const std::string& address, MetricsText metricsText) {
  net::io_context loop(1);
  auto [listeners, err] = http::openOnLoops({&loop}, address);
  if (err) return err;
  auto metrics = std::make_shared<const MetricsText>(std::move(metricsText));
  Error ended;
  // One loop was passed in, so the first acceptor is the one to serve.
  net::co_spawn(loop, acceptAll(listeners.acceptors.at(0), address, metrics, ended), net::detached);
  // Returns when the loop has no work left: accepting has ended and the open connections have
  // finished.
  loop.run();
  return ended;
}

}  // namespace vessard::admin

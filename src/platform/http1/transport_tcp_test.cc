// Ending a plain TCP connection after its last answer, over loopback: the answer must reach
// the client whole and end in a clean EOF, whether or not bytes the server never read are
// waiting (closing over them would reset the connection).
// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>

#include "platform/http1/transport.h"

namespace vessard::http {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct ClientView {
  std::string got;
  boost::system::error_code end;
};

// Connects, sends extra, half-closes when asked, then reads until the server ends.
ClientView runClient(std::uint16_t port, const std::string& extra, bool halfClose) {
  net::io_context context;
  tcp::socket s(context);
  s.connect({net::ip::make_address("127.0.0.1"), port});
  if (!extra.empty()) net::write(s, net::buffer(extra));
  if (halfClose) s.shutdown(tcp::socket::shutdown_send);
  ClientView view;
  char buf[65536];
  while (!view.end) {
    std::size_t n = s.read_some(net::buffer(buf), view.end);
    view.got.append(buf, n);
  }
  return view;
}

TEST(Http1TransportTcp, CloseAfterLastRequestKeepsTheAnswer) {
  const std::string answer(4 * 1024 * 1024, 'a');
  struct Case {
    const char* name;
    std::string extra;  // sent by the client, never read by the server
    bool halfClose;
  } cases[] = {
      {"nothing more sent", "", false},
      {"unread bytes waiting", "GET /next HTTP/1.1\r\nHost: a\r\n\r\n", false},
      {"client already half-closed", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::io_context context;
    tcp::acceptor acceptor(context, {net::ip::make_address("127.0.0.1"), 0});
    net::co_spawn(
        context,
        [&]() -> net::awaitable<void> {
          tcp::socket socket = co_await acceptor.async_accept(net::use_awaitable);
          socket.non_blocking(true);
          // Whatever the client sends first has arrived before the answer goes out.
          if (!c.extra.empty() || c.halfClose) {
            co_await socket.async_wait(tcp::socket::wait_read, net::use_awaitable);
          }
          co_await net::async_write(socket, net::buffer(answer), net::use_awaitable);
          co_await Http1Transport<tcp::socket>::closeAfterLastRequest(socket);
        },
        net::detached);
    ClientView view;
    std::thread client(
        [&] { view = runClient(acceptor.local_endpoint().port(), c.extra, c.halfClose); });
    context.run();
    client.join();
    EXPECT_EQ(view.end, net::error::eof) << view.end.message();
    EXPECT_EQ(view.got.size(), answer.size());
    EXPECT_TRUE(view.got == answer);
  }
}

}  // namespace
}  // namespace vessard::http

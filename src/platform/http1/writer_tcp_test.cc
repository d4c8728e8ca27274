// The writer's file spans on a real TCP connection over loopback: sendfile(2) for large spans
// (with waits for a full socket buffer, as the client reads slowly), positioned reads for
// small ones, and the declared length cutting or shortening the body.
// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "platform/http1/writer.h"
#include "tests/support/temp_files.h"

namespace vessard::http {
namespace {

using tcp = net::ip::tcp;

// Reads everything until the server closes, pausing now and then so the server's socket
// buffer fills and sendfile has to wait.
std::string readAll(std::uint16_t port) {
  net::io_context context;
  tcp::socket s(context);
  s.connect({net::ip::make_address("127.0.0.1"), port});
  std::string got;
  char buf[65536];
  boost::system::error_code ec;
  for (int i = 0; !ec; ++i) {
    std::size_t n = s.read_some(net::buffer(buf), ec);
    got.append(buf, n);
    if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return got;
}

TEST(Http1WriterTcp, FileSpans) {
  std::string data;
  for (int i = 0; i < 3 * 1024 * 1024 + 123; ++i) data.push_back(static_cast<char>(i * 7 % 251));
  testing::TempDir tmp;
  int fd = ::open(tmp.write("span", data).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const std::int64_t size = static_cast<std::int64_t>(data.size());

  struct Case {
    const char* name;
    std::int64_t declared;
    std::int64_t offset;
    std::int64_t length;
    std::int64_t wantSent;
    bool wantCutError;
    bool wantKeepOpen;
  } cases[] = {
      {"large span, exact length", size - 7, 7, size - 7, size - 7, false, true},
      {"file ends before the span and the length", size + 100, 7, size + 1000, size - 7, false,
       false},
      {"length cuts the span, which ends the connection", 1 << 20, 0, size, 1 << 20, true, false},
      {"small span read into the buffer", 100, 5, 100, 100, false, true},
      {"small span past the end of the file", 100, size - 10, 100, 10, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::io_context context;
    tcp::acceptor acceptor(context, {net::ip::make_address("127.0.0.1"), 0});
    WriteResult result;
    bool keepOpen = false;
    net::co_spawn(
        context,
        [&]() -> net::awaitable<void> {
          tcp::socket socket = co_await acceptor.async_accept(net::use_awaitable);
          socket.non_blocking(true);
          std::string out;
          Headers fields;
          RequestTraits traits;
          Http1Writer<tcp::socket> w(socket, out, fields, traits);
          w.Header().set("Content-Length", std::to_string(c.declared));
          result = co_await w.WriteFileSpan(fd, c.offset, c.length);
          keepOpen = co_await w.finish();
        },
        net::detached);
    std::string got;
    std::thread client([&] { got = readAll(acceptor.local_endpoint().port()); });
    context.run();
    client.join();

    EXPECT_EQ(static_cast<std::int64_t>(result.n), c.wantSent);
    EXPECT_EQ(result.err == errContentLength, c.wantCutError) << result.err.text();
    if (!c.wantCutError) {
      EXPECT_FALSE(result.err) << result.err.text();
    }
    EXPECT_EQ(keepOpen, c.wantKeepOpen);
    std::size_t bodyAt = got.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 200 OK");
    std::string body = got.substr(bodyAt + 4);
    EXPECT_TRUE(body == data.substr(static_cast<std::size_t>(c.offset),
                                    static_cast<std::size_t>(c.wantSent)))
        << "body of " << body.size() << " bytes differs";
  }
  ::close(fd);
}

}  // namespace
}  // namespace vessard::http

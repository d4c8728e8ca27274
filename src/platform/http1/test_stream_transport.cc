// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include "platform/http1/test_stream_transport.h"

#include <array>

namespace vessard::http {

net::awaitable<void> drainTestStream(boost::beast::test::stream& s) {
  boost::system::error_code ec;
  std::array<char, 4096> sink;
  // The client's end of stream arrives as an error (eof), so it stops the loop as a failure would;
  // bytes read are dropped.
  while (!ec) {
    co_await s.async_read_some(net::buffer(sink), net::redirect_error(net::use_awaitable, ec));
  }
  s.close();
}

}  // namespace vessard::http

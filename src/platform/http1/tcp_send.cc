// The plain TCP transport's faster sends: sendfile(2) behind a held-back head, and the
// held-back last write. Kept apart from transport.cc: g++ 12 reports a false
// -Wmismatched-new-delete on the coroutine frames when they share one file.
#include "platform/http1/transport.h"

#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vessard::http::detail {

boost::asio::awaitable<FileSent> sendFile(boost::asio::ip::tcp::socket& socket,
                                          std::string_view before, int fd, std::int64_t offset,
                                          std::int64_t length) {
  off_t position = offset;
  FileSent sent;
  if (boost::system::error_code ec = co_await writeWithMore(socket, before)) {
    sent.failure = "write: " + ec.message();
    co_return sent;
  }
  while (sent.n < length) {
    std::size_t ask = static_cast<std::size_t>(std::min<std::int64_t>(length - sent.n, 1 << 30));
    ssize_t n = ::sendfile(socket.native_handle(), fd, &position, ask);
    if (n > 0) {
      sent.n += n;
      continue;
    }
    if (n == 0) break;  // the file ended first
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      boost::system::error_code ec;
      co_await socket.async_wait(boost::asio::ip::tcp::socket::wait_write,
                                 boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec) {
        sent.failure = "write: " + ec.message();
        break;
      }
      continue;
    }
    sent.failure = std::string("sendfile: ") + std::strerror(errno);
    break;
  }
  co_return sent;
}

boost::asio::awaitable<boost::system::error_code> writeWithMore(
    boost::asio::ip::tcp::socket& socket, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    boost::system::error_code ec;
    done += co_await socket.async_send(
        boost::asio::buffer(bytes.data() + done, bytes.size() - done), MSG_MORE,
        boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return ec;
  }
  co_return boost::system::error_code();
}

}  // namespace vessard::http::detail

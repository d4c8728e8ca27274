#include "platform/http2/stream.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "platform/http/response_writer.h"
#include "platform/http2/connection.h"
#include "platform/http2/response_fields.h"

namespace vessard::http2 {

namespace net = boost::asio;

const Error errStreamClosed = Error::make("http2: stream closed");

namespace {

bool statusHasBody(int status) { return !(status < 200 || status == 204 || status == 304); }

ssize_t readBodyCallback(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t length,
                         std::uint32_t* flags, nghttp2_data_source* source, void*) {
  return static_cast<Stream*>(source->ptr)->nextFrameLength(length, flags);
}

}  // namespace

Stream::Stream(Connection& connection, std::int32_t id, const net::any_io_executor& executor)
    : connection(connection), streamId(id), executor(executor) {}

void Stream::WriteHeader(int code) {
  if (status != 0) return;
  status = code;
  headRequest = request.method == "HEAD";
  bodyAllowed = !headRequest && statusHasBody(code);
  declared = declaredLength(fields);
  if (asksToClose(fields)) connection.shutdownGracefully();
}

std::pair<std::size_t, Error> Stream::allowance(std::uint64_t n) const {
  if (declared < 0) return {n, Error()};
  std::uint64_t left = static_cast<std::uint64_t>(declared - accepted);
  if (n <= left) return {n, Error()};
  return {left, http::errContentLength};
}

template <class Fill>
net::awaitable<http::WriteResult> Stream::appendBody(std::size_t want, Error cut, Fill fill) {
  std::size_t done = 0;
  while (done < want) {
    if (closed) co_return http::WriteResult{done, errStreamClosed};
    if (pending() >= bodyBound) {
      co_await waitForRoom();
      continue;
    }
    std::size_t n = std::min(bodyBound - pending(), want - done);
    auto [got, err] = fill(reserveTail(n), done, n);
    bodyTail += got;
    done += got;
    accepted += static_cast<std::int64_t>(got);
    if (got < n) co_return http::WriteResult{done, err};  // the source ended or failed
    if (pending() >= bodyBound) release();
  }
  co_return http::WriteResult{done, cut};
}

net::awaitable<http::WriteResult> Stream::Write(std::string_view bytes) {
  if (status == 0) WriteHeader(200);
  if (closed) co_return http::WriteResult{0, errStreamClosed};
  if (headRequest) co_return http::WriteResult{bytes.size(), Error()};
  if (!bodyAllowed) co_return http::WriteResult{0, http::errBodyNotAllowed};
  auto [want, cut] = allowance(bytes.size());
  co_return co_await appendBody(want, cut, [&](char* to, std::size_t from, std::size_t n) {
    std::copy_n(bytes.data() + from, n, to);
    return std::pair<std::size_t, Error>{n, Error()};
  });
}

net::awaitable<http::WriteResult> Stream::WriteFileSpan(int fd, std::int64_t offset,
                                                        std::int64_t length) {
  if (status == 0) WriteHeader(200);
  if (closed) co_return http::WriteResult{0, errStreamClosed};
  if (length <= 0) co_return http::WriteResult{0, Error()};
  if (headRequest) co_return http::WriteResult{static_cast<std::size_t>(length), Error()};
  if (!bodyAllowed) co_return http::WriteResult{0, http::errBodyNotAllowed};
  auto [want, cut] = allowance(static_cast<std::uint64_t>(length));
  co_return co_await appendBody(want, cut, [&](char* to, std::size_t from, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd, to + got, n - got, offset + static_cast<std::int64_t>(from + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return std::pair<std::size_t, Error>{got, systemError("read", "", errno)};
      if (r == 0) break;  // the file ended first
      got += static_cast<std::size_t>(r);
    }
    return std::pair<std::size_t, Error>{got, Error()};
  });
}

char* Stream::reserveTail(std::size_t n) {
  if (bodyHead == bodyTail) bodyHead = bodyTail = 0;
  if (bodyTail + n <= bodyCapacity) return body.get() + bodyTail;
  std::size_t waiting = pending();
  if (waiting + n <= bodyCapacity) {
    std::memmove(body.get(), body.get() + bodyHead, waiting);
  } else {
    // Grows by doubling up to what the bound lets wait, with no zero fill.
    std::size_t capacity = std::max(waiting + n, 2 * bodyCapacity);
    capacity = std::min(capacity, std::max(bodyBound, waiting + n));
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (waiting > 0) std::memcpy(grown.get(), body.get() + bodyHead, waiting);
    body = std::move(grown);
    bodyCapacity = capacity;
  }
  bodyHead = 0;
  bodyTail = waiting;
  return body.get() + bodyTail;
}

net::awaitable<void> Stream::waitForRoom() {
  release();
  if (closed) co_return;
  waiting = true;
  if (!roomEvent) roomEvent.emplace(executor);
  roomEvent->expires_at(net::steady_timer::time_point::max());
  boost::system::error_code ec;
  co_await roomEvent->async_wait(net::redirect_error(net::use_awaitable, ec));
  waiting = false;
}

bool Stream::endsShort() const {
  return finished && bodyAllowed && declared >= 0 && accepted < declared;
}

void Stream::finish(bool failed) {
  finished = true;
  if (status == 0) WriteHeader(200);
  if (closed) return;
  if (failed) {
    nghttp2_submit_rst_stream(connection.session(), NGHTTP2_FLAG_NONE, streamId,
                              NGHTTP2_INTERNAL_ERROR);
    connection.wakeWriter();
    return;
  }
  release();
}

void Stream::release() {
  if (closed || connection.broken()) return;
  if (!submitted) {
    submit();
  } else if (deferred) {
    deferred = false;
    nghttp2_session_resume_data(connection.session(), streamId);
  }
  connection.wakeWriter();
}

void Stream::submit() {
  submitted = true;
  std::int64_t length = declared;
  // A handler that has returned has written its whole body, so its length is known.
  if (length < 0 && finished && bodyAllowed) length = accepted;
  ResponseFields head(status, fields, length);
  bool noData = !bodyAllowed || (finished && pending() == 0 && !endsShort());
  nghttp2_data_provider provider;
  provider.source.ptr = this;
  provider.read_callback = readBodyCallback;
  int rv = nghttp2_submit_response(connection.session(), streamId, head.data(), head.size(),
                                   noData ? nullptr : &provider);
  if (rv != 0) markClosed();
}

ssize_t Stream::nextFrameLength(std::size_t length, std::uint32_t* flags) {
  std::size_t available = pending();
  if (available == 0) {
    if (!finished) {
      deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    if (endsShort()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return 0;
  }
  std::size_t n = std::min(available, length);
  *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
  if (n == available && finished && !endsShort()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

void Stream::moveBody(std::string& out, std::size_t length) {
  out.append(body.get() + bodyHead, length);
  bodyHead += length;
  if (waiting && pending() <= bodyBound / 2) roomEvent->cancel();
}

void Stream::markClosed() {
  if (closed) return;
  closed = true;
  body.reset();
  bodyCapacity = bodyHead = bodyTail = 0;
  if (waiting) roomEvent->cancel();
}

}  // namespace vessard::http2

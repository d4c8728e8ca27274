/*
 * Moves a handler's answer from its coroutine to nghttp2's read callback. Write and WriteFileSpan
 * either fill the buffer (appendBody) or describe a file span (streamSpan), call release to submit
 * the answer or resume its data, and sleep when they have to wait. nghttp2 then calls nextFrame
 * for each DATA frame, and moveBody takes out the buffered bytes it announced; both can wake the
 * handler. finish and markClosed can come in either order, and the slot goes back only once finish
 * has run.
 */
#include "platform/http2/stream.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "platform/http/answer_rules.h"
#include "platform/http/response_writer.h"
#include "platform/http2/body_budget.h"
#include "platform/http2/connection.h"
#include "platform/http2/response_fields.h"
#include "platform/metrics/serving_counters.h"

namespace vessard::http2 {

namespace net = boost::asio;

const Error errStreamClosed = Error::make("http2: stream closed");

namespace {

ssize_t readBodyCallback(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                         std::uint32_t* flags, nghttp2_data_source* source, void*) {
  return static_cast<Stream*>(source->ptr)->nextFrame(buf, length, flags);
}

// Reads up to n bytes at offset; fewer when the file ends first, with err on a read error.
std::size_t readSome(int fd, char* to, std::size_t n, std::int64_t offset, Error& err) {
  std::size_t got = 0;
  while (got < n) {
    // A short read is continued: with n 16384 and 4096 bytes got, the next call asks for 12288 at
    // offset + 4096.
    ssize_t r = ::pread(fd, to + got, n - got, offset + static_cast<std::int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      err = systemError("read", "", errno);
      break;
    }
    if (r == 0) break;  // the file ended first
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace

Stream::Stream(Connection& connection, std::int32_t id, const net::any_io_executor& executor)
    : connection(connection), streamId(id), executor(executor) {}

Stream::~Stream() { dropBuffer(); }

void Stream::WriteHeader(int code) {
  // The first status wins. The declared length is read here once, limits the body and is the one
  // sent, so a "content-length" set afterwards has no effect.
  if (status != 0) return;
  status = code;
  headRequest = request.method == "HEAD";
  bodyAllowed = !headRequest && http::statusAllowsBody(code);
  declared = http::declaredLength(fields);
  if (http::asksToClose(fields)) connection.shutdownGracefully();
}

std::pair<std::size_t, Error> Stream::allowance(std::uint64_t n) const {
  if (declared < 0) return {n, Error()};
  // Not negative, as both body paths take no more than this allows. With 10 declared and 7
  // accepted, 5 more bytes give 3 and errContentLength: the 3 are taken, then the error is
  // returned.
  std::uint64_t left = static_cast<std::uint64_t>(declared - accepted);
  if (n <= left) return {n, Error()};
  return {left, http::errContentLength};
}

template <class Fill>
net::awaitable<http::WriteResult> Stream::appendBody(std::size_t want, Error cut, Fill fill) {
  std::size_t done = 0;
  while (done < want) {
    // Everything is tested again after each wait, since a wake-up does not say what changed.
    if (closed) co_return http::WriteResult{done, errStreamClosed};
    if (pending() >= bodyBound) {
      release();
      co_await sleep();
      continue;
    }
    std::size_t n = std::min(bodyBound - pending(), want - done);
    if (!makeRoom(n)) {
      // The budget is spent: let what is buffered drain, or wait for others to give back.
      release();
      if (pending() > 0) {
        co_await sleep();
      } else {
        co_await waitForBudget(n);
      }
      continue;
    }
    auto [got, err] = fill(body.get() + bodyTail, done, n);
    bodyTail += got;
    done += got;
    accepted += static_cast<std::int64_t>(got);
    if (got < n) co_return http::WriteResult{done, err};  // the source ended or failed
    if (pending() >= bodyBound) release();
  }
  co_return http::WriteResult{done, cut};
}

net::awaitable<http::WriteResult> Stream::Write(std::string_view bytes) {
  // Must come first: headRequest and bodyAllowed are worked out in WriteHeader.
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
  if (want == 0) co_return http::WriteResult{0, cut};
  // A span the windows let out whole right now is read ahead, so a small answer goes out with
  // its head in one piece; any other is read frame by frame as the windows open.
  bool ahead = want <= bodyBound - pending() && want + pending() <= sendWindow() && makeRoom(want);
  // makeRoom is tested last as it may take budget; once it succeeds, appendBody has room for the
  // whole span and does not wait.
  if (!ahead) co_return co_await streamSpan(fd, offset, want, cut);
  co_return co_await appendBody(want, cut, [&](char* to, std::size_t from, std::size_t n) {
    Error err;
    std::size_t got = readSome(fd, to, n, offset + static_cast<std::int64_t>(from), err);
    return std::pair<std::size_t, Error>{got, err};
  });
}

net::awaitable<http::WriteResult> Stream::streamSpan(int fd, std::int64_t offset, std::size_t want,
                                                     Error cut) {
  // nextFrame sends buffered bytes before it looks at the span, so earlier writes stay ahead of
  // the file. fd has to stay open until this returns.
  span = Span{fd, offset, want, 0, Error(), true};
  release();
  while (span.active && !closed) co_await sleep();
  span.active = false;
  if (span.done == want) co_return http::WriteResult{want, cut};
  if (span.err) co_return http::WriteResult{span.done, span.err};
  co_return http::WriteResult{span.done, closed ? errStreamClosed : Error()};
}

std::size_t Stream::sendWindow() const {
  nghttp2_session* session = connection.session();
  std::int32_t stream = nghttp2_session_get_stream_remote_window_size(session, streamId);
  std::int32_t whole = nghttp2_session_get_remote_window_size(session);
  // A window can fall below zero when the peer lowers its initial window size, hence the 0.
  // Windows of 30000 for the stream and 10000 for the connection give 10000.
  return static_cast<std::size_t>(std::max(0, std::min(stream, whole)));
}

bool Stream::makeRoom(std::size_t n) {
  if (bodyHead == bodyTail) bodyHead = bodyTail = 0;
  if (bodyTail + n <= bodyCapacity) return true;
  std::size_t waiting = pending();
  // Compacts when that is enough: capacity 16384 with bytes 10000 to 16000 waiting and n 4000
  // moves 6000 bytes to the front. memmove is needed as the ranges can overlap.
  if (waiting + n <= bodyCapacity) {
    std::memmove(body.get(), body.get() + bodyHead, waiting);
  } else {
    // Grows by doubling up to what the bound lets wait, with no zero fill.
    std::size_t capacity = std::max(waiting + n, 2 * bodyCapacity);
    // With 40000 bytes full and n 5000, doubling gives 80000, cut to 65536; the budget is charged
    // the 25536 added. On refusal the buffered bytes and the capacity are unchanged.
    capacity = std::min(capacity, std::max(bodyBound, waiting + n));
    if (!BodyBudget::process().take(capacity - bodyCapacity)) return false;
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (waiting > 0) std::memcpy(grown.get(), body.get() + bodyHead, waiting);
    body = std::move(grown);
    bodyCapacity = capacity;
  }
  bodyHead = 0;
  bodyTail = waiting;
  return true;
}

void Stream::dropBuffer() {
  // Gives back in one go what makeRoom took step by step; a second call finds 0 and gives nothing.
  if (bodyCapacity > 0) BodyBudget::process().give(bodyCapacity);
  body.reset();
  bodyCapacity = bodyHead = bodyTail = 0;
}

net::awaitable<void> Stream::waitForBudget(std::size_t n) {
  // The wake-up comes from whichever thread gives bytes back: it is posted to this stream's
  // loop, and finds the stream only if it still exists.
  BodyBudget::process().waitForRoom(n, [self = weak_from_this(), loop = executor] {
    net::post(loop, [self] {
      if (auto stream = self.lock()) stream->wake();
    });
  });
  co_await sleep();
}

net::awaitable<void> Stream::sleep() {
  if (closed) co_return;
  // A wake-up with no one waiting is lost, so callers test their condition and sleep without
  // suspending in between. The timer is set never to expire; wake cancels it, and redirect_error
  // keeps that from being thrown.
  waiting = true;
  if (!roomEvent) roomEvent.emplace(executor);
  roomEvent->expires_at(net::steady_timer::time_point::max());
  boost::system::error_code ec;
  co_await roomEvent->async_wait(net::redirect_error(net::use_awaitable, ec));
  waiting = false;
}

void Stream::wake() {
  if (waiting) roomEvent->cancel();
}

void Stream::releaseSlotIfIdle() {
  // A closed stream whose handler still runs keeps its slot until finish. Clearing slotHeld makes
  // further calls do nothing, so the slot is given back once.
  if (!slotHeld || !finished || (!closed && pending() > 0)) return;
  slotHeld = false;
  dropBuffer();
  connection.releaseSlot();
}

bool Stream::endsShort() const {
  return finished && bodyAllowed && declared >= 0 && accepted < declared;
}

void Stream::finish(bool failed) {
  // Set before release, since submit and nextFrame read it to work out the length and the end of
  // the body.
  finished = true;
  if (status == 0) WriteHeader(200);
  metrics::countAnswer(metrics::Proto::http2, status);
  if (closed) {
    releaseSlotIfIdle();
    return;
  }
  if (failed) {
    nghttp2_submit_rst_stream(connection.session(), NGHTTP2_FLAG_NONE, streamId,
                              NGHTTP2_INTERNAL_ERROR);
    connection.wakeWriter();
    return;  // the slot goes back when nghttp2 closes the stream
  }
  release();
  releaseSlotIfIdle();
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
  // Without a provider the HEADERS frame ends the stream. A body that ends short keeps the
  // provider even with nothing buffered, so that nextFrame can have the stream reset.
  bool noData = !bodyAllowed || (finished && pending() == 0 && !endsShort());
  nghttp2_data_provider provider;
  provider.source.ptr = this;
  provider.read_callback = readBodyCallback;
  int rv = nghttp2_submit_response(connection.session(), streamId, head.data(), head.size(),
                                   noData ? nullptr : &provider);
  if (rv != 0) markClosed();
}

ssize_t Stream::nextFrame(std::uint8_t* buf, std::size_t length, std::uint32_t* flags) {
  std::size_t available = pending();
  if (available == 0 && span.active) {
    std::size_t n = std::min(length, span.length - span.done);
    std::size_t got = readSome(span.fd, reinterpret_cast<char*>(buf), n,
                               span.offset + static_cast<std::int64_t>(span.done), span.err);
    span.done += got;
    accepted += static_cast<std::int64_t>(got);
    // The last bytes of a span carry no end flag, as the handler may write more. wake only cancels
    // a timer, so the handler resumes after this call has returned, with deferred already set if
    // nothing was read.
    if (got < n || span.done == span.length) {
      span.active = false;  // WriteFileSpan returns; the handler decides what follows
      wake();
    }
    if (got > 0) return static_cast<ssize_t>(got);
    deferred = true;
    return NGHTTP2_ERR_DEFERRED;
  }
  if (available == 0) {
    if (!finished) {
      deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    // nghttp2 answers this code with RST_STREAM. The frame that emptied the buffer carried no end
    // flag, so the bytes written go out first.
    if (endsShort()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return 0;
  }
  // NO_COPY leaves buf untouched; moveBody has to take exactly these n bytes next.
  std::size_t n = std::min(available, length);
  *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
  if (n == available && finished && !endsShort()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

void Stream::moveBody(std::string& out, std::size_t length) {
  out.append(body.get() + bodyHead, length);
  metrics::countBodyBytes(metrics::Proto::http2, length);
  bodyHead += length;
  // Waking at half, 32768 bytes, lets a waiting Write refill in larger pieces than one frame.
  if (pending() <= bodyBound / 2) wake();
  releaseSlotIfIdle();
}

void Stream::markClosed() {
  if (closed) return;
  // Set before the wake-up, so that a writer that resumes sees it and returns errStreamClosed.
  closed = true;
  span.active = false;
  dropBuffer();
  wake();
  releaseSlotIfIdle();
}

}  // namespace vessard::http2

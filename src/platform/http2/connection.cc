#include "platform/http2/connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <exception>

#include "platform/http/answer_rules.h"
#include "platform/http/request_target.h"
#include "platform/http/router.h"
#include "platform/http2/stream.h"
#include "platform/tls/spare_buffers.h"

namespace vessard::http2 {

namespace net = boost::asio;

static_assert(Connection::maxStreamsHolding * Stream::bodyBound <= Connection::maxBufferedBody);

namespace {

// The opaque data of the PING that times the final GOAWAY.
constexpr std::uint8_t shutdownPing[8] = {'v', 's', 'd', 'g', 'o', 'a', 'w', 'y'};

Connection& self(void* userData) { return *static_cast<Connection*>(userData); }

Stream* streamOf(nghttp2_session* session, std::int32_t id) {
  return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, id));
}

bool isRequestHeaders(const nghttp2_frame* frame) {
  return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
}

}  // namespace

// nghttp2 calls these from mem_recv and mem_send, always on the connection's thread. No
// exception may cross back into C: allocation failures become callback failures.
struct Connection::Callbacks {
  static int onBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    if (!isRequestHeaders(frame)) return 0;
    Connection& c = self(user);
    c.idle.disarm();
    // A header block is one run of HEADERS and CONTINUATION frames: one limit at a time.
    c.headerBlock.arm(c.options.headerTimeout);
    try {
      auto stream = std::make_shared<Stream>(c, frame->hd.stream_id, c.socket.get_executor());
      stream->request.proto = "HTTP/2.0";
      stream->request.protoMajor = 2;
      stream->request.protoMinor = 0;
      stream->request.remoteAddr = c.remote;
      nghttp2_session_set_stream_user_data(session, frame->hd.stream_id, stream.get());
      c.streams.emplace(frame->hd.stream_id, std::move(stream));
    } catch (const std::exception&) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  // nghttp2 drops a HEADERS frame that would open a stream below one already opened; the
  // protocol makes that a connection error. Trailers of an open stream name a known stream.
  static int onBeginFrame(nghttp2_session* session, const nghttp2_frame_hd* hd, void*) {
    if (hd->type != NGHTTP2_HEADERS || hd->stream_id % 2 == 0) return 0;
    if (hd->stream_id >= nghttp2_session_get_last_proc_stream_id(session)) return 0;
    if (nghttp2_session_find_stream(session, hd->stream_id) != nullptr) return 0;
    nghttp2_session_terminate_session(session, NGHTTP2_PROTOCOL_ERROR);
    return 0;
  }

  static int onHeader(nghttp2_session* session, const nghttp2_frame* frame,
                      const std::uint8_t* name, std::size_t nameLength, const std::uint8_t* value,
                      std::size_t valueLength, std::uint8_t, void*) {
    if (!isRequestHeaders(frame)) return 0;  // trailers are dropped with the body
    Stream* stream = streamOf(session, frame->hd.stream_id);
    if (stream == nullptr || stream->headersTooLarge) return 0;
    // Counted as decoded, so fields that HPACK references many times count every time.
    stream->headerListBytes += nameLength + valueLength + 32;
    if (stream->headerListBytes > maxHeaderListSize) {
      stream->headersTooLarge = true;
      http::Request& r = stream->request;  // what was stored goes too
      r.header = http::Headers();
      r.method = std::string();
      r.target = std::string();
      r.host = std::string();
      return 0;
    }
    std::string_view n(reinterpret_cast<const char*>(name), nameLength);
    std::string_view v(reinterpret_cast<const char*>(value), valueLength);
    if (http::hasControlCharacter(v)) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    http::Request& r = stream->request;
    try {
      if (n == ":method") {
        r.method = v;
      } else if (n == ":path") {
        r.target = v;
      } else if (n == ":authority") {
        r.host = v;
      } else if (!n.starts_with(':')) {
        r.header.add(n, v);
      }
    } catch (const std::exception&) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  static int onFrameRecv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    Connection& c = self(user);
    if (isRequestHeaders(frame)) {
      c.headerBlock.disarm();
      Stream* stream = streamOf(session, frame->hd.stream_id);
      if (stream == nullptr) return 0;
      if (stream->headersTooLarge) {
        stream->WriteHeader(431);
        stream->finish(false);
        return 0;
      }
      try {
        c.startStream(*stream);
      } catch (const std::exception&) {
        return NGHTTP2_ERR_CALLBACK_FAILURE;
      }
    } else if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) {
      c.onPingAck(frame->ping.opaque_data);
    }
    return 0;
  }

  static int onStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    Connection& c = self(user);
    auto it = c.streams.find(id);
    if (it == c.streams.end()) return 0;
    it->second->markClosed();
    c.streams.erase(it);
    if (c.streams.empty()) c.idle.arm(c.options.idleTimeout);
    return 0;
  }

  static int onSendData(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* frameHead,
                        std::size_t length, nghttp2_data_source* source, void* user) {
    std::string& out = self(user).out;
    out.append(reinterpret_cast<const char*>(frameHead), 9);
    std::size_t padding = frame->data.padlen;
    if (padding > 0) out.push_back(static_cast<char>(padding - 1));
    static_cast<Stream*>(source->ptr)->moveBody(out, length);
    if (padding > 1) out.append(padding - 1, '\0');
    return 0;
  }

  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_option* options = nullptr;

  Callbacks() {
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, onBeginFrame);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrameRecv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onStreamClose);
    nghttp2_session_callbacks_set_send_data_callback(callbacks, onSendData);
    nghttp2_option_new(&options);
    // Rapid resets (streams opened and cancelled at once) end the connection past this rate.
    nghttp2_option_set_stream_reset_rate_limit(options, 1000, 33);
  }
  // Process-wide and never freed: sessions copy the callbacks but keep using the options.
  static const Callbacks& get() {
    static const Callbacks instance;
    return instance;
  }
};

Connection::Connection(tls::Stream& socket, std::string remoteAddr, const http::Handler& handler,
                       const lifecycle::ConnectionOptions& options)
    : socket(socket),
      remote(std::move(remoteAddr)),
      handler(handler),
      writerEvent(socket.get_executor()),
      readerEvent(socket.get_executor()),
      runnerEvent(socket.get_executor()),
      doneEvent(socket.get_executor()),
      options(options),
      idle(socket.get_executor(), [this] { endSession(NGHTTP2_NO_ERROR); }),
      headerBlock(socket.get_executor(), [this] { endSession(NGHTTP2_PROTOCOL_ERROR); }),
      onDrain(socket.get_executor(), [this] {
        if (ngSession != nullptr) shutdownGracefully();
      }) {}

Connection::~Connection() {
  if (ngSession != nullptr) nghttp2_session_del(ngSession);
}

net::awaitable<void> Connection::run() {
  const Callbacks& cb = Callbacks::get();
  if (nghttp2_session_server_new2(&ngSession, cb.callbacks, this, cb.options) != 0) co_return;
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, maxConcurrentStreams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, initialStreamWindow},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, maxHeaderListSize},
  };
  nghttp2_submit_settings(ngSession, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(ngSession, NGHTTP2_FLAG_NONE, 0, connectionWindow);
  if (drain::draining()) shutdownGracefully();
  idle.arm(options.idleTimeout);

  readerRunning = true;
  net::co_spawn(socket.get_executor(), readLoop(), net::detached);
  co_await writeLoop();
  breakConnection();
  while (readerRunning || liveHandlers > 0 || runners > 0 || checkPosted) {
    doneEvent.expires_at(net::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await doneEvent.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
}

void Connection::wakeWriter() { writerEvent.cancel(); }

void Connection::endSession(std::uint32_t code) {
  // GOAWAY, and the writer ends the session once it is out.
  if (ngSession == nullptr || isBroken) return;
  nghttp2_session_terminate_session(ngSession, code);
  wakeWriter();
}

void Connection::notifyDone() {
  if (isBroken) doneEvent.cancel();
}

bool Connection::readingPaused() const {
  return (writing && batchWasFull) || liveHandlers >= maxLiveHandlers;
}

net::awaitable<void> Connection::readLoop() {
  boost::system::error_code ec;
  while (!isBroken) {
    std::size_t n = 0;
    if (readingPaused()) {
      readerWaiting = true;
      readerEvent.expires_at(net::steady_timer::time_point::max());
      co_await readerEvent.async_wait(net::redirect_error(net::use_awaitable, ec));
      readerWaiting = false;
      continue;
    }
    // An idle connection waits without an input buffer.
    co_await socket.async_wait_input(net::redirect_error(net::use_awaitable, ec));
    if (isBroken) break;
    if (!ec) {
      in = tls::SpareBuffers::takeBlock();
      n = co_await socket.async_read_some(net::buffer(in.get(), tls::SpareBuffers::blockSize),
                                          net::redirect_error(net::use_awaitable, ec));
    }
    if (isBroken) break;
    if (ec) {
      breakConnection();
      break;
    }
    ssize_t rv = nghttp2_session_mem_recv(ngSession, reinterpret_cast<std::uint8_t*>(in.get()), n);
    tls::SpareBuffers::give(in);
    if (rv < 0) {
      // A flood leaves a queue that is not worth sending; any other fatal error gets a GOAWAY
      // (unless nghttp2 has queued one already) and the writer ends the session after it.
      if (rv == NGHTTP2_ERR_FLOODED) {
        breakConnection();
      } else {
        nghttp2_session_terminate_session(ngSession, NGHTTP2_PROTOCOL_ERROR);
        wakeWriter();
      }
      break;
    }
    wakeWriter();
  }
  readerRunning = false;
  notifyDone();
}

bool Connection::fillBatch() {
  // A string without storage of its own still has room for a few bytes.
  if (out.capacity() <= std::string().capacity()) out = tls::SpareBuffers::takeString();
  // Room for a round of small answers at once, so the batch does not grow step by step.
  out.reserve(firstBatchRoom);
  while (out.size() < batchBytes) {
    const std::uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(ngSession, &data);
    if (n < 0) return false;
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  return true;
}

net::awaitable<void> Connection::writeLoop() {
  boost::system::error_code ec;
  while (!isBroken) {
    if (!fillBatch()) break;
    if (!out.empty()) {
      writing = true;
      batchWasFull = out.size() >= batchBytes;
      // The whole batch per TLS write (Asio's default hands a stream 64 KiB at a time).
      std::size_t size = out.size();
      co_await net::async_write(
          socket, net::buffer(out),
          [size](const boost::system::error_code& e, std::size_t done) {
            return e ? 0 : size - done;
          },
          net::redirect_error(net::use_awaitable, ec));
      writing = false;
      out.clear();
      if (readerWaiting) readerEvent.cancel();
      if (ec) break;
      continue;
    }
    if (nghttp2_session_want_read(ngSession) == 0 && nghttp2_session_want_write(ngSession) == 0) {
      break;
    }
    // Nothing to send. An idle connection keeps no batch; one with streams open keeps it for
    // the answers still to come instead of handing it back and taking it again each time.
    if (streams.empty()) tls::SpareBuffers::give(out);
    writerEvent.expires_at(net::steady_timer::time_point::max());
    co_await writerEvent.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
}

void Connection::breakConnection() {
  if (isBroken) return;
  isBroken = true;
  boost::system::error_code ec;
  socket.lowest_layer().cancel(ec);  // ends a pending read or write
  writerEvent.cancel();
  readerEvent.cancel();
  runnerEvent.cancel();
  for (auto& entry : streams) entry.second->markClosed();
}

void Connection::startStream(Stream& stream) {
  http::Request& r = stream.request;
  std::string authority = std::move(r.host);
  // CONNECT names its authority instead of a path; the router answers it.
  if (r.method == "CONNECT" && r.target.empty()) r.target = authority;
  std::shared_ptr<Stream> owner = streams.at(stream.id());
  if (!http::parseRequestTarget(r.method, r.target, r)) {
    stream.WriteHeader(400);
    stream.finish(false);
    return;
  }
  if (r.host.empty()) r.host = authority.empty() ? std::string(r.header.get("Host")) : authority;
  ++liveHandlers;
  ready.push_back(std::move(owner));
  // Runners that are not in a handler take it; with none, every runner waits inside one.
  if (idleRunners > 0) {
    runnerEvent.cancel();
  } else {
    startRunner();
  }
}

void Connection::startRunner() {
  ++runners;
  ++idleRunners;
  net::co_spawn(socket.get_executor(), runHandlers(), net::detached);
}

void Connection::checkRunnersLater() {
  if (checkPosted) return;
  checkPosted = true;
  // Runs only once every runner has returned to the loop: a runner still counted busy then
  // waits inside its handler, and the streams behind it get a runner of their own.
  net::post(socket.get_executor(), [this] {
    checkPosted = false;
    if (!ready.empty() && idleRunners == 0) startRunner();
    notifyDone();
  });
}

net::awaitable<void> Connection::runHandlers() {
  for (;;) {
    if (!ready.empty()) {
      std::shared_ptr<Stream> stream = std::move(ready.front());
      ready.pop_front();
      --idleRunners;
      if (!ready.empty()) checkRunnersLater();
      co_await serveStream(*stream);
      ++idleRunners;
      continue;
    }
    // One idle runner stays for the next requests; a broken connection keeps none.
    if (isBroken || idleRunners > 1) break;
    runnerEvent.expires_at(net::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await runnerEvent.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
  --idleRunners;
  --runners;
  notifyDone();
}

net::awaitable<bool> Connection::waitForSlot(const std::shared_ptr<Stream>& stream) {
  slotQueue.push_back(stream);
  while (!stream->holdsSlot() && !stream->isClosed()) co_await stream->sleep();
  co_return stream->holdsSlot();
}

void Connection::releaseSlot() {
  --streamsHolding;
  while (!slotQueue.empty()) {
    std::shared_ptr<Stream> next = std::move(slotQueue.front());
    slotQueue.pop_front();
    if (next->isClosed()) continue;  // it stopped waiting when it closed
    ++streamsHolding;
    next->grantSlot();
    next->wake();
    return;
  }
}

net::awaitable<void> Connection::serveStream(Stream& stream) {
  bool failed = false;
  bool slot = streamsHolding < maxStreamsHolding && slotQueue.empty();
  if (slot) {
    ++streamsHolding;
    stream.grantSlot();
  } else {
    slot = co_await waitForSlot(stream.shared_from_this());
  }
  if (slot) {
    try {
      co_await http::routeRequest(handler, stream, stream.request);
    } catch (const std::exception&) {
      failed = true;
    }
  }
  stream.finish(failed);
  --liveHandlers;
  if (readerWaiting) readerEvent.cancel();
  notifyDone();
}

void Connection::shutdownGracefully() {
  if (shuttingDown || isBroken) return;
  shuttingDown = true;
  nghttp2_submit_shutdown_notice(ngSession);
  nghttp2_submit_ping(ngSession, NGHTTP2_FLAG_NONE, shutdownPing);
  wakeWriter();
}

void Connection::onPingAck(const std::uint8_t* opaque) {
  if (!shuttingDown || finalGoawaySent) return;
  if (std::memcmp(opaque, shutdownPing, sizeof shutdownPing) != 0) return;
  finalGoawaySent = true;
  nghttp2_submit_goaway(ngSession, NGHTTP2_FLAG_NONE,
                        nghttp2_session_get_last_proc_stream_id(ngSession), NGHTTP2_NO_ERROR,
                        nullptr, 0);
}

}  // namespace vessard::http2

// The state of one HTTP/2 connection: the nghttp2 server session, its reader and writer
// coroutines and the open streams. serveHttp2 (session.h) creates one and runs it.
//
// The reader feeds socket bytes to nghttp2_session_mem_recv and queues every request whose header
// block is complete. Runner coroutines take the queue in order and run each handler: one runner
// serves a whole round of answers that need no waiting, and whenever every runner is held up
// inside a handler, another starts for the requests behind them (one idle runner is kept). The
// writer collects nghttp2_session_mem_send output and the DATA of many streams into one batch of up
// to batchBytes and writes it with one TLS write; it sleeps on an event that the reader, the
// streams and the shutdown wake. Reading pauses while a full batch is still being written (a peer
// that does not read cannot make the server buffer more) and while too many handlers are still
// running for streams already gone. While streams are open the batch is kept from one write to the
// next; a connection with none open holds none.
//
// At most maxStreamsHolding streams at once run their handler or keep answer bytes buffered
// (so hold an open file or a body buffer); the others wait in order of arrival before their
// handler starts, holding only their request. With Stream::bodyBound this caps the answer
// bytes one connection buffers at maxBufferedBody.
//
// Everything runs on the stream's single-threaded executor; nghttp2 is never entered from
// anywhere else. IdleTimeout, while no stream is open, and HeaderTimeout, while a request's
// header block is incomplete, end the session with a GOAWAY; a drain shuts it down gracefully.
// run() returns only after the reader and every handler have finished, so the Connection outlives
// every Stream that refers to it.
#pragma once

#include "platform/base/asio_prelude.h"

#include <nghttp2/nghttp2.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/http/handler.h"
#include "platform/lifecycle/connection_options.h"
#include "platform/lifecycle/deadline.h"
#include "platform/lifecycle/drain.h"
#include "platform/metrics/serving_counters.h"
#include "platform/tls/tls_stream.h"

namespace vessard::http2 {

class Stream;

class Connection {
 public:
  static constexpr std::uint32_t maxConcurrentStreams = 100;
  static constexpr std::uint32_t initialStreamWindow = 1 << 20;
  static constexpr std::int32_t connectionWindow = 1 << 24;
  static constexpr std::uint32_t maxHeaderListSize = 1048576 + 4096;
  static constexpr std::size_t batchBytes = 256 * 1024;
  static constexpr std::size_t firstBatchRoom = 64 * 1024;
  static constexpr std::size_t maxLiveHandlers = 2 * maxConcurrentStreams;
  static constexpr std::size_t maxStreamsHolding = 16;
  static constexpr std::size_t maxBufferedBody = 1 << 20;

  Connection(tls::Stream& socket, std::string remoteAddr, const http::Handler& handler,
             const lifecycle::ConnectionOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  boost::asio::awaitable<void> run();

  // For streams.
  nghttp2_session* session() const { return ngSession; }
  bool broken() const { return isBroken; }
  void wakeWriter();
  // GOAWAY in two steps: a notice now, and the last stream id once the peer has answered a
  // PING, so requests already on the wire are still served; open streams finish.
  void shutdownGracefully();
  // Where send_data callbacks put framed DATA.
  std::string& output() { return out; }
  // A stream whose handler has returned and whose buffer is empty gives its slot back.
  void releaseSlot();

 private:
  struct Callbacks;

  boost::asio::awaitable<void> readLoop();
  boost::asio::awaitable<void> writeLoop();
  // Runs the handlers of started streams one after another, for as long as they come.
  boost::asio::awaitable<void> runHandlers();
  void startRunner();
  // Makes sure streams still waiting for a runner get one if every runner is held up.
  void checkRunnersLater();
  // Takes a slot, runs the handler, finishes the stream; the caller holds the stream.
  boost::asio::awaitable<void> serveStream(Stream& stream);
  // Waits in line for a slot; false when the stream closed first.
  boost::asio::awaitable<bool> waitForSlot(const std::shared_ptr<Stream>& stream);
  // Appends mem_send output to out until it holds a batch or nghttp2 has nothing more;
  // false on a fatal nghttp2 error.
  bool fillBatch();
  void startStream(Stream& stream);
  void onPingAck(const std::uint8_t* opaque);
  bool readingPaused() const;
  // The connection can carry nothing more: stop both loops and fail every stream.
  void breakConnection();
  void notifyDone();
  // Ends the session after a GOAWAY with this error code (a time-out).
  void endSession(std::uint32_t code);

  tls::Stream& socket;
  std::string remote;
  const http::Handler& handler;
  nghttp2_session* ngSession = nullptr;
  std::unordered_map<std::int32_t, std::shared_ptr<Stream>> streams;  // open in nghttp2
  // What the reader got from the socket (a spare block); only held while a read is under way.
  std::unique_ptr<char[]> in;
  std::string out;       // the batch being filled or written; freed while the writer sleeps idle
  bool writing = false;  // a batch is on its way to the socket
  bool batchWasFull = false;  // the batch being written reached batchBytes
  bool isBroken = false;
  bool readerRunning = false;
  bool readerWaiting = false;
  bool shuttingDown = false;
  bool finalGoawaySent = false;
  std::size_t liveHandlers = 0;
  std::size_t streamsHolding = 0;                 // streams that hold a slot
  std::deque<std::shared_ptr<Stream>> slotQueue;  // streams waiting for one
  std::deque<std::shared_ptr<Stream>> ready;      // started, waiting for a runner
  std::size_t runners = 0;                        // runHandlers coroutines alive
  std::size_t idleRunners = 0;                    // of those, the ones not inside a handler
  bool checkPosted = false;                       // a checkRunnersLater is queued
  boost::asio::steady_timer writerEvent;
  boost::asio::steady_timer readerEvent;
  boost::asio::steady_timer runnerEvent;  // idle runners wait here for a started stream
  boost::asio::steady_timer doneEvent;
  const lifecycle::ConnectionOptions& options;
  lifecycle::Deadline idle;         // armed while no stream is open
  lifecycle::Deadline headerBlock;  // armed while a request's header block is incomplete
  drain::OnDrain onDrain;
  metrics::OpenConnection counted{metrics::ConnectionProto::http2};
};

}  // namespace vessard::http2

// One HTTP/1.0 or HTTP/1.1 connection: requests read, routed and answered one after the other.
//
// The header block (request line to the empty line, its final line end included) is read with
// a cap of kMaxHeaderBlock bytes: a longer one is answered 431. Lines may end in CRLF or in a
// bare LF (header_block.h). The block goes to a fresh RequestParser in one piece; a block it
// refuses, a bare CR, a folded field line, a bad target or a malformed body is answered 400, as is
// a "Transfer-Encoding" that does not end in one chunked. A transfer coding other than chunked is
// answered 501, a protocol version of 2 or more 505; a higher minor version of HTTP/1 is served as
// HTTP/1.1. After any refusal the connection is closed gracefully (see transport.h); after
// the answer to a client's last request, promptly when nothing more has come, and an HTTP/1.0
// request that came with a chunked body is the connection's last. The body of every request is read
// and dropped before the handler runs, after "100 Continue" when the client waits for it. Bytes
// read past one request stay in the connection's buffer for the next, so pipelined requests are
// answered in order.
//
// Opt-in limits (ConnectionOptions): IdleTimeout while no request is in progress (before the
// first byte of a request), HeaderTimeout from that byte to the end of the header block, and
// again for the input read after a refusal before the close. On expiry the socket is closed,
// with no answer. An answer being sent is never limited. During a drain, a connection idle
// after an answer closes at once, a new one gets its first answer, and every answer carries
// "Connection: close".
//
// serveHttp1 runs on the stream's executor until the connection ends and closes nothing it
// does not need to; the caller owns the stream and the handler, and keeps both alive until it
// returns. Failures of the connection end it quietly.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <algorithm>
#include <boost/asio/read.hpp>
#include <boost/beast/http/error.hpp>
#include <memory>
#include <string>

#include "platform/http/router.h"
#include "platform/http1/header_block.h"
#include "platform/http1/request_parser.h"
#include "platform/http1/transport.h"
#include "platform/http1/writer.h"
#include "platform/lifecycle/connection_options.h"
#include "platform/lifecycle/deadline.h"
#include "platform/lifecycle/drain.h"
#include "platform/metrics/serving_counters.h"

namespace vessard::http {

// The largest header block accepted: 1 MiB plus an allowance of 4 KiB.
inline constexpr std::size_t kMaxHeaderBlock = 1024 * 1024 + 4096;

// A fixed answer that ends the connection.
std::string_view refusal(int status);

template <class Stream>
class Http1Session {
 public:
  Http1Session(Stream& stream, std::string remoteAddr, const Handler& handler,
               const lifecycle::ConnectionOptions& options)
      : stream(stream),
        handler(handler),
        options(options),
        deadline(stream.get_executor(), [&stream] { Http1Transport<Stream>::abort(stream); }),
        onDrain(stream.get_executor(), [this] {
          if (idle && answered > 0 && !Http1Transport<Stream>::hasUnreadInput(this->stream)) {
            Http1Transport<Stream>::abort(this->stream);
          }
        }) {
    request.remoteAddr = std::move(remoteAddr);
  }

  net::awaitable<void> run() {
    for (;;) {
      if (in.empty()) {
        // No request in progress: a drain ends the connection here (unless bytes wait), and
        // only IdleTimeout limits the wait for the next request's first bytes. A connection
        // that has had no answer yet is new: a balancer that sent it here still gets one.
        if (drain::draining() && answered > 0 && !Http1Transport<Stream>::hasUnreadInput(stream))
          co_return;
        idle = true;
        deadline.arm(options.idleTimeout);
        boost::system::error_code readErr;
        std::size_t n = co_await stream.async_read_some(
            net::buffer(readBuffer(), kReadSize), net::redirect_error(net::use_awaitable, readErr));
        in.assign(readBuffer(), n);
        idle = false;
        if (readErr) co_return;  // the client closed, the connection failed, or it timed out
      }
      deadline.arm(options.headerTimeout);
      std::size_t blockSize = co_await readHeaderBlock();
      deadline.disarm();
      if (blockSize == kBlockTooLarge) co_return co_await refuse(431);
      if (blockSize == 0) co_return;  // the client closed or the connection failed between requests

      boost::system::error_code ec;
      RequestParser parser(request);
      PreparedBlock block = prepareHeaderBlock({in.data(), blockSize}, canonical);
      if (block.verdict == BlockVerdict::versionNotSupported) co_return co_await refuse(505);
      if (block.verdict == BlockVerdict::bareCr || hasFoldedLine(block.text)) {
        co_return co_await refuse(400);
      }
      parser.put(net::buffer(block.text.data(), block.text.size()), ec);
      if (ec || !parser.is_header_done()) co_return co_await refuse(400);
      if (parser.namesUnknownCoding()) co_return co_await refuse(501);
      // "chunked" named twice, or not as the last coding, leaves the body's end unknown; the
      // parser would read no body and take its bytes for the next request.
      bool hasCodings = request.header.has("Transfer-Encoding");
      if (!parser.chunked() && hasCodings) co_return co_await refuse(400);
      // An HTTP/1.0 client cannot be trusted to frame a chunked body: nothing after it is read.
      bool keepAlive = parser.keep_alive() && !(hasCodings && request.protoMinor == 0);
      in.erase(0, blockSize);
      if (!parser.is_done()) {
        if (parser.expectsContinue()) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          co_await net::async_write(stream, net::buffer(kContinue.data(), kContinue.size()),
                                    net::redirect_error(net::use_awaitable, ec));
          if (ec) co_return;
        }
        int drained = co_await dropBody(parser);
        if (drained == kBodyMalformed) co_return co_await refuse(400);
        if (drained == kConnectionLost) co_return;
      }

      // A large header block is parsed and consumed: its buffer need not last the answer.
      releaseLargeBuffers();
      // A drain lets this answer finish and tells the client it is the last.
      bool last = !keepAlive || drain::draining();
      RequestTraits traits{request.method == "HEAD", request.protoMinor, !last};
      bool keepOpen;
      {
        Http1Writer<Stream> writer(stream, out, answerFields, traits);
        co_await routeRequest(handler, writer, request);
        keepOpen = co_await writer.finish();
        ++answered;
        metrics::Proto proto = metrics::protoOf(request.protoMajor, request.protoMinor);
        metrics::countAnswer(proto, writer.sentStatus());
        metrics::countBodyBytes(proto, static_cast<std::uint64_t>(writer.bodyBytesSent()));
      }
      if (!keepOpen) {
        // A client that ended with this request, and sent nothing more, loses nothing to a
        // prompt close; one that meant to go on may have more requests on the way.
        if (last && in.empty()) {
          co_return co_await Http1Transport<Stream>::closeAfterLastRequest(stream);
        }
        co_return co_await closeGracefully();
      }
      releaseLargeBuffers();
    }
  }

 private:
  static constexpr std::size_t kReadSize = 16384;
  static constexpr std::size_t kBlockTooLarge = std::string_view::npos;
  static constexpr int kBodyRead = 0;
  static constexpr int kBodyMalformed = 1;
  static constexpr int kConnectionLost = 2;

  // Reads until the buffer starts with a whole header block and returns the block's length;
  // kBlockTooLarge when no block ends within kMaxHeaderBlock bytes, 0 when the connection
  // ended first.
  net::awaitable<std::size_t> readHeaderBlock() {
    std::size_t searched = 0;
    for (;;) {
      std::string_view window(in.data(), std::min(in.size(), kMaxHeaderBlock));
      std::size_t end = findHeaderBlockEnd(window, searched);
      if (end != std::string_view::npos) co_return end;
      if (in.size() >= kMaxHeaderBlock) co_return kBlockTooLarge;
      std::size_t room = std::min(kReadSize, kMaxHeaderBlock - in.size());
      boost::system::error_code ec;
      std::size_t n = co_await stream.async_read_some(net::buffer(readBuffer(), room),
                                                      net::redirect_error(net::use_awaitable, ec));
      in.append(readBuffer(), n);
      if (ec) co_return 0;
    }
  }

  // Feeds the body to the parser, which drops it, reading more as it asks.
  net::awaitable<int> dropBody(RequestParser& parser) {
    namespace bh = boost::beast::http;
    boost::system::error_code ec;
    bool needMore = in.empty();
    while (!parser.is_done()) {
      if (needMore) {
        if (in.size() >= kMaxHeaderBlock) co_return kBodyMalformed;  // a chunk line too long
        std::size_t n = co_await stream.async_read_some(
            net::buffer(readBuffer(), kReadSize), net::redirect_error(net::use_awaitable, ec));
        in.append(readBuffer(), n);
        if (ec) co_return kConnectionLost;
      }
      std::size_t used = parser.put(net::buffer(in), ec);
      in.erase(0, used);
      if (ec == bh::error::need_more) {
        ec = {};
        needMore = true;
        continue;
      }
      if (ec) co_return kBodyMalformed;
      needMore = in.empty();
    }
    co_return kBodyRead;
  }

  // A connection that once carried a large header block keeps no more than it now needs.
  void releaseLargeBuffers() {
    static constexpr std::size_t kKeep = 64 * 1024;
    if (in.capacity() > kKeep && in.size() <= kKeep) {
      in.shrink_to_fit();
    }
    if (canonical.capacity() > kKeep) std::string().swap(canonical);
    if (out.capacity() > 2 * kFlushAt) out.shrink_to_fit();
  }

  net::awaitable<void> refuse(int status) {
    std::string_view answer = refusal(status);
    boost::system::error_code ec;
    co_await net::async_write(stream, net::buffer(answer.data(), answer.size()),
                              net::redirect_error(net::use_awaitable, ec));
    metrics::countAnswer(metrics::Proto::http11, status);
    if (!ec) {
      std::size_t body = answer.size() - (answer.find("\r\n\r\n") + 4);
      metrics::countBodyBytes(metrics::Proto::http11, body);
    }
    co_await closeGracefully();
  }

  // What the client still sends before it closes is read for at most HeaderTimeout.
  net::awaitable<void> closeGracefully() {
    deadline.arm(options.headerTimeout);
    co_await Http1Transport<Stream>::closeGracefully(stream);
    deadline.disarm();
  }

  Stream& stream;
  const Handler& handler;
  const lifecycle::ConnectionOptions& options;
  lifecycle::Deadline deadline;
  bool idle = false;  // waiting for the first bytes of a request
  std::uint64_t answered = 0;
  drain::OnDrain onDrain;
  metrics::OpenConnection counted{metrics::ConnectionProto::http1};
  std::string in;
  // Where reads land before they join `in`: growing `in` by a read's room would zero-fill
  // 16 KiB for every request, where copying what came is a few hundred bytes. Made on the
  // first read, never filled.
  std::unique_ptr<char[]> readSpace;
  char* readBuffer() {
    if (!readSpace) readSpace.reset(new char[kReadSize]);
    return readSpace.get();
  }
  std::string canonical;  // a header block with bare LF line ends, rewritten with CRLF
  std::string out;
  Request request;
  Headers answerFields;
};

// Serves one HTTP/1.x connection until it ends.
template <class Stream>
net::awaitable<void> serveHttp1(
    Stream& stream, std::string remoteAddr, const Handler& handler,
    const lifecycle::ConnectionOptions& options = lifecycle::noConnectionOptions) {
  Http1Session<Stream> session(stream, std::move(remoteAddr), handler, options);
  co_await session.run();
}

}  // namespace vessard::http

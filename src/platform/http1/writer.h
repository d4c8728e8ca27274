// The ResponseWriter of one HTTP/1.x request, over any stream the session runs on.
//
// The head is built on the first Write or WriteFileSpan, or when the handler returns (see
// response_head.h), into the connection's output buffer; body bytes join it there, so a head
// and a small body leave in one write when finish() flushes. The buffer is flushed whenever
// it passes kFlushAt; a large Write goes out straight from the caller's bytes. Chunked bodies
// are framed here. Bytes beyond a declared Content-Length are cut (errContentLength), and the
// connection then closes after the answer, as it does after a body that ends short.
// WriteFileSpan sends large spans with the transport's sendFile where it has one (plain TCP:
// sendfile(2)), and reads smaller spans into the buffer with pread. Over TLS, a large span that
// ends a body of declared length is read into plaintext blocks, the buffered bytes in front of
// the first, and written from there; other spans are read into the buffer.
// A connection's last bytes go out with writeBeforeClose where the transport offers it.
//
// A writer belongs to the request's task and lives until finish() returns. A failed write
// marks the connection broken: every later call fails and finish() returns false. When
// finish() returns false on plain TCP, the last bytes may wait in the kernel for the close
// (or shutdown) that must follow.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/base/offer_rest.h"
#include "platform/http/response_writer.h"
#include "platform/http1/response_head.h"
#include "platform/http1/transport.h"
#include "platform/tls/spare_buffers.h"

namespace vessard::http {

// Output buffered beyond this is written out.
inline constexpr std::size_t kFlushAt = 64 * 1024;
// File spans at least this long go by sendfile(2) on plain TCP; shorter ones are read into
// the buffer so that they leave with the head in one write. Measured over loopback with 64
// keep-alive connections: pread wins at 16 and 24 KiB (25 vs 28, 28 vs 30 CPU us per
// answer), sendfile at 40 KiB (32 vs 38).
inline constexpr std::int64_t kSendfileMin = 32 * 1024;

template <class Stream>
class Http1Writer final : public ResponseWriter, public FileSpanWriter {
  using Transport = Http1Transport<Stream>;

 public:
  // out is the connection's output buffer (empty on entry); fields the answer's fields
  // (cleared on entry). Both outlive the writer.
  Http1Writer(Stream& stream, std::string& out, Headers& fields, const RequestTraits& request)
      : stream(stream), out(out), fields(fields), request(request) {
    fields.clear();
  }

  Headers& Header() override { return fields; }
  FileSpanWriter* fileSpans() override { return this; }

  void WriteHeader(int code) override {
    if (status == 0 && code >= 100 && code <= 999) status = code;
  }

  net::awaitable<WriteResult> Write(std::string_view bytes) override {
    if (broken) co_return WriteResult{0, brokenError};
    if (!headWritten) writeHead(false);
    if (!framing.bodyAllowed) co_return notAllowed(bytes.size());
    auto [n, err] = allowance(static_cast<std::int64_t>(bytes.size()));
    if (n == 0) co_return WriteResult{0, err};
    bytes = bytes.substr(0, static_cast<std::size_t>(n));
    if (framing.chunked) appendChunkSize(bytes.size());
    if (out.size() + bytes.size() <= kFlushAt) {
      out.append(bytes);
      if (framing.chunked) out.append("\r\n");
    } else {
      // Large bytes leave straight from the caller, behind what is buffered.
      std::array<net::const_buffer, 3> pieces = {
          net::buffer(out), net::buffer(bytes.data(), bytes.size()),
          net::buffer(framing.chunked ? "\r\n" : "", framing.chunked ? 2 : 0)};
      if (!co_await writeAll(pieces)) co_return WriteResult{0, brokenError};
      out.clear();
    }
    sent += n;
    if (out.size() >= kFlushAt && !co_await flush()) co_return WriteResult{0, brokenError};
    co_return WriteResult{static_cast<std::size_t>(n), err};
  }

  net::awaitable<WriteResult> WriteFileSpan(int fd, std::int64_t offset,
                                            std::int64_t length) override {
    if (broken) co_return WriteResult{0, brokenError};
    if (!headWritten) writeHead(false);
    if (!framing.bodyAllowed) co_return notAllowed(static_cast<std::size_t>(length));
    auto [want, err] = allowance(length);
    WriteResult r;
    if constexpr (Transport::kSendsFiles) {
      if (!framing.chunked && want >= kSendfileMin) {
        r = co_await sendFile(fd, offset, want);
        if (!r.err && static_cast<std::int64_t>(r.n) == want) r.err = err;
        co_return r;
      }
    }
    if constexpr (!Transport::kSendsFiles) {
      if (!framing.chunked && sent + want == framing.contentLength &&
          out.size() + static_cast<std::size_t>(want) > tls::SpareBuffers::blockSize) {
        r = co_await readFileAndSend(fd, offset, want);
        if (!r.err && static_cast<std::int64_t>(r.n) == want) r.err = err;
        co_return r;
      }
    }
    r = co_await readFile(fd, offset, want);
    if (!r.err && static_cast<std::int64_t>(r.n) == want) r.err = err;
    co_return r;
  }

  // Ends the answer: the head if it has not gone out, the last chunk, and the flush.
  // Returns whether the connection may carry another request.
  // The status that went out (200 when the handler set none) and the body bytes sent.
  int sentStatus() const { return status == 0 ? 200 : status; }
  std::int64_t bodyBytesSent() const { return sent; }

  net::awaitable<bool> finish() {
    if (broken) co_return false;
    if (!headWritten) writeHead(true);
    if (framing.chunked) out.append("0\r\n\r\n");
    bool shortBody =
        framing.bodyAllowed && framing.contentLength >= 0 && sent < framing.contentLength;
    bool keepOpen = !framing.closeAfter && !shortBody && !overlong;
    if constexpr (Transport::kHoldsLastBytes) {
      if (!keepOpen) {
        (void)co_await flushBeforeClose();
        co_return false;
      }
    }
    if (!out.empty() && !co_await flush()) co_return false;
    co_return keepOpen;
  }

 private:
  void writeHead(bool finished) {
    if (status == 0) status = 200;
    framing = appendResponseHead(out, status, fields, request, finished);
    headWritten = true;
  }

  WriteResult notAllowed(std::size_t n) const {
    if (request.head) return {n, {}};  // HEAD: the body is dropped as if it had been sent
    return {0, errBodyNotAllowed};
  }

  // How much of n bytes the declared length still admits, with the error for the rest. Bytes
  // beyond the length mean the body is not the one its head announced, so the connection
  // cannot carry another answer.
  std::pair<std::int64_t, Error> allowance(std::int64_t n) {
    if (framing.contentLength < 0 || sent + n <= framing.contentLength) return {n, {}};
    overlong = true;
    return {framing.contentLength - sent, errContentLength};
  }

  void appendChunkSize(std::size_t n) {
    char line[24];
    int len = std::snprintf(line, sizeof line, "%zx\r\n", n);
    out.append(line, static_cast<std::size_t>(len));
  }

  // Each write call is offered all that is left (net::async_write's own default is 64 KiB), so
  // a stream that batches, such as TLS, can take a large write in one call.
  template <class Buffers>
  net::awaitable<bool> writeAll(const Buffers& buffers) {
    boost::system::error_code ec;
    co_await net::async_write(stream, buffers, offerRest(net::buffer_size(buffers)),
                              net::redirect_error(net::use_awaitable, ec));
    if (ec) fail("write", ec.message());
    co_return !ec;
  }

  net::awaitable<bool> flush() {
    if (out.empty()) co_return true;
    bool ok = co_await writeAll(net::buffer(out));
    out.clear();
    co_return ok;
  }

  // The connection's last bytes, held back by the kernel (MSG_MORE) until the close that
  // follows, which sends them with the FIN in one segment: the client is woken once, not
  // twice, and no separate FIN packet goes through the stack.
  net::awaitable<bool> flushBeforeClose() {
    boost::system::error_code ec = co_await Transport::writeBeforeClose(stream, out);
    if (ec) fail("write", ec.message());
    out.clear();
    co_return !broken;
  }

  void fail(std::string_view op, std::string_view reason) {
    broken = true;
    std::string text(op);
    text.append(": ").append(reason);
    brokenError = Error::make(std::move(text));
  }

  // Reads the span into the output buffer in pieces, framing each piece as a chunk when the
  // body is chunked. A chunk size is written with fixed width so that it can be filled in
  // after the read, which may come back short.
  net::awaitable<WriteResult> readFile(int fd, std::int64_t offset, std::int64_t length) {
    static constexpr std::size_t kPiece = 64 * 1024;
    static constexpr std::size_t kSizeField = 8 + 2;  // "0000ffff\r\n"
    std::int64_t done = 0;
    while (done < length) {
      std::size_t piece = static_cast<std::size_t>(
          std::min<std::int64_t>(length - done, static_cast<std::int64_t>(kPiece)));
      std::size_t mark = out.size();
      std::size_t dataAt = mark + (framing.chunked ? kSizeField : 0);
      out.resize(dataAt + piece);
      ssize_t got;
      do {
        got = ::pread(fd, out.data() + dataAt, piece, offset + done);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        out.resize(mark);
        if (got == 0) break;  // the file ended first
        co_return WriteResult{static_cast<std::size_t>(done), systemError("read", "", errno)};
      }
      out.resize(dataAt + static_cast<std::size_t>(got));
      if (framing.chunked) {
        char field[kSizeField + 1];
        std::snprintf(field, sizeof field, "%08zx\r\n", static_cast<std::size_t>(got));
        out.replace(mark, kSizeField, field, kSizeField);
        out.append("\r\n");
      }
      done += got;
      sent += got;
      if (out.size() >= kFlushAt && !co_await flush()) {
        co_return WriteResult{static_cast<std::size_t>(done), brokenError};
      }
    }
    co_return WriteResult{static_cast<std::size_t>(done), {}};
  }

  // The last span of a large body over a transport that must copy it: each piece is read into
  // a block of plaintext behind what is buffered (the head, before the first piece) and leaves
  // from there in one write, so no body byte is zero-filled or copied before it is encrypted,
  // and every write is SpareBuffers::largeBlockSize bytes of full records but the last. (A
  // small body goes through the buffer, with the head: taking a spare block for it as well
  // made the spares run short with many connections, at more cost than the zero-fill saved.)
  net::awaitable<WriteResult> readFileAndSend(int fd, std::int64_t offset, std::int64_t length) {
    tls::SpareBlock block(out.size() + static_cast<std::size_t>(length));
    std::int64_t done = 0;
    while (done < length) {
      if (out.size() > block.size() / 2 && !co_await flush()) {
        co_return WriteResult{static_cast<std::size_t>(done), brokenError};
      }
      std::size_t lead = out.size();
      std::copy(out.begin(), out.end(), block.data());
      std::size_t piece = static_cast<std::size_t>(
          std::min<std::int64_t>(length - done, static_cast<std::int64_t>(block.size() - lead)));
      ssize_t got;
      do {
        got = ::pread(fd, block.data() + lead, piece, offset + done);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        if (got == 0) break;  // the file ended first; what is buffered goes out with finish()
        co_return WriteResult{static_cast<std::size_t>(done), systemError("read", "", errno)};
      }
      out.clear();
      done += got;
      sent += got;
      if (!co_await writeAll(net::buffer(block.data(), lead + static_cast<std::size_t>(got)))) {
        co_return WriteResult{static_cast<std::size_t>(done), brokenError};
      }
    }
    co_return WriteResult{static_cast<std::size_t>(done), {}};
  }

  // What is buffered (the head, at least, on a first span) goes first, in the file's first
  // segment.
  net::awaitable<WriteResult> sendFile(int fd, std::int64_t offset, std::int64_t length) {
    detail::FileSent r = co_await Transport::sendFile(stream, out, fd, offset, length);
    out.clear();
    sent += r.n;
    // The body is cut mid-way whichever side failed, so the connection cannot go on.
    if (!r.failure.empty()) {
      broken = true;
      brokenError = Error::make(std::move(r.failure));
      co_return WriteResult{static_cast<std::size_t>(r.n), brokenError};
    }
    co_return WriteResult{static_cast<std::size_t>(r.n), {}};
  }

  Stream& stream;
  std::string& out;
  Headers& fields;
  const RequestTraits& request;
  int status = 0;
  bool headWritten = false;
  bool broken = false;
  Error brokenError;
  BodyFraming framing;
  std::int64_t sent = 0;
  bool overlong = false;  // the handler offered bytes past the declared length
};

}  // namespace vessard::http

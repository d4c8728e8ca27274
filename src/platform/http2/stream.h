// One HTTP/2 request stream: the request as its header fields arrive, and the answer side that
// the handler writes to (http::ResponseWriter and http::FileSpanWriter).
//
// Bytes given to Write wait in the stream's own buffer until the handler returns or the buffer
// holds bodyBound bytes; then the answer is submitted and nghttp2 pulls the bytes frame by
// frame as the peer's flow-control windows allow (the connection copies them straight into its
// output batch). A Write that would overfill the buffer waits until the connection has drained
// it, so each stream holds at most bodyBound bytes however large the answer. The buffer grows
// only with bytes taken from the process-wide BodyBudget; when that is spent, Write waits.
//
// A file span is read only as the windows let it go out: nghttp2 asks for each DATA frame and
// the bytes are read from the file into that frame, while WriteFileSpan waits. Only a span that
// the open windows and the buffer both take whole (a small file) is read ahead.
//
// A stream holds a slot of its connection while its handler runs and until its buffer is
// empty (Connection limits how many do); it gives the slot back through the connection.
//
// A body that ends short of its "content-length" ends the stream with RST_STREAM
// (INTERNAL_ERROR) after the bytes written, so the client sees the answer was cut. Once the
// stream is closed (reset by the peer, or the connection gone), writes fail with
// errStreamClosed.
//
// Ownership: shared by the connection (while nghttp2 has the stream open, or while it waits
// for a slot) and the handler's coroutine (while it runs). Used only on the connection's
// thread; only the budget's wake-up comes from elsewhere, posted to that thread.
#pragma once

#include "platform/base/asio_prelude.h"

#include <nghttp2/nghttp2.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace vessard::http2 {

class Connection;

// "http2: stream closed": the peer reset the stream or the connection ended.
extern const Error errStreamClosed;

class Stream final : public http::ResponseWriter,
                     public http::FileSpanWriter,
                     public std::enable_shared_from_this<Stream> {
 public:
  static constexpr std::size_t bodyBound = 64 * 1024;

  Stream(Connection& connection, std::int32_t id, const boost::asio::any_io_executor& executor);
  ~Stream() override;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  std::int32_t id() const { return streamId; }

  // Filled by the connection from the header block; read-only once the handler runs.
  http::Request request;
  // The header list as decoded so far, each field counted as name + value + 32 bytes. Past
  // the advertised limit nothing more is stored and the stream is answered 431.
  std::size_t headerListBytes = 0;
  bool headersTooLarge = false;

  http::Headers& Header() override { return fields; }
  http::FileSpanWriter* fileSpans() override { return this; }
  boost::asio::awaitable<http::WriteResult> Write(std::string_view bytes) override;
  void WriteHeader(int code) override;
  boost::asio::awaitable<http::WriteResult> WriteFileSpan(int fd, std::int64_t offset,
                                                          std::int64_t length) override;

  // The handler returned: submit what is left and end the stream. With failed (the handler
  // threw), the stream is reset instead.
  void finish(bool failed);

  // nghttp2 closed the stream, or the connection ended: writes fail from now on.
  void markClosed();
  bool isClosed() const { return closed; }

  // The connection's slot: granted before the handler runs, given back by the stream.
  void grantSlot() { slotHeld = true; }
  bool holdsSlot() const { return slotHeld; }

  // Waits until wake() (or at once when the stream is closed); callers check why they woke.
  boost::asio::awaitable<void> sleep();
  void wake();

  // The data provider's read callback: how many body bytes the next DATA frame carries. Bytes
  // of a file span are read into buf; buffered bytes are sent with NGHTTP2_DATA_FLAG_NO_COPY.
  ssize_t nextFrame(std::uint8_t* buf, std::size_t length, std::uint32_t* flags);

  // Appends the next length body bytes to out, after nghttp2 framed them.
  void moveBody(std::string& out, std::size_t length);

 private:
  std::size_t pending() const { return bodyTail - bodyHead; }
  bool endsShort() const;
  // Makes the buffered bytes (or the end) available to the connection's writer.
  void release();
  void submit();
  // Makes room for n more bytes after the buffered ones, compacting or growing the buffer;
  // false when growing would pass the process-wide budget.
  bool makeRoom(std::size_t n);
  // Frees the buffer and gives its bytes back to the budget.
  void dropBuffer();
  // Gives the connection's slot back once the handler has returned and nothing is buffered.
  void releaseSlotIfIdle();
  // How many more body bytes the peer's windows let out now.
  std::size_t sendWindow() const;
  boost::asio::awaitable<void> waitForBudget(std::size_t n);
  // Sends want bytes of the file from offset as the windows allow; returns when all went out,
  // the file ended or failed, or the stream closed.
  boost::asio::awaitable<http::WriteResult> streamSpan(int fd, std::int64_t offset,
                                                       std::size_t want, Error cut);
  // How many of n bytes the answer may still take, and the error when that cuts them.
  std::pair<std::size_t, Error> allowance(std::uint64_t n) const;
  // Moves want body bytes into the buffer as room allows. fill(to, from, n) puts the n bytes
  // that follow the first `from` at `to` and returns how many it put, with the reason when
  // fewer; a short fill ends the write. cut is returned when all want bytes went in.
  template <class Fill>
  boost::asio::awaitable<http::WriteResult> appendBody(std::size_t want, Error cut, Fill fill);

  Connection& connection;
  std::int32_t streamId;
  http::Headers fields;
  int status = 0;
  bool headRequest = false;
  bool bodyAllowed = true;
  std::int64_t declared = -1;    // the handler's "content-length", -1 when none
  std::int64_t accepted = 0;     // body bytes taken so far
  std::unique_ptr<char[]> body;  // bytes [bodyHead, bodyTail) are waiting to be framed
  std::size_t bodyCapacity = 0;
  std::size_t bodyHead = 0;
  std::size_t bodyTail = 0;
  struct Span {  // the file span being sent frame by frame
    int fd = -1;
    std::int64_t offset = 0;
    std::size_t length = 0;
    std::size_t done = 0;
    Error err;
    bool active = false;
  };
  Span span;
  bool slotHeld = false;
  bool submitted = false;
  bool finished = false;
  bool closed = false;
  bool deferred = false;  // the data provider returned NGHTTP2_ERR_DEFERRED
  bool waiting = false;   // a coroutine waits in sleep
  boost::asio::any_io_executor executor;
  std::optional<boost::asio::steady_timer> roomEvent;  // made on the first wait
};

}  // namespace vessard::http2

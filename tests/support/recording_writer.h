// Test doubles for the HTTP layer: a ResponseWriter that records what a handler did, and a
// way to run a handler coroutine to completion without sockets.
#pragma once

#include "platform/base/asio_prelude.h"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace vessard::testing {

// Records the status, the fields as they were when the status was written, and the body.
// Write before WriteHeader records an implicit 200, as the server does. As the server's
// writers do, bytes beyond the "Content-Length" sent with the status are cut and the write
// fails; cut records that it happened. A write limit makes writes
// fail after that many body bytes, like a client that went away.
class RecordingWriter : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return fields; }
  boost::asio::awaitable<http::WriteResult> Write(std::string_view bytes) override;
  void WriteHeader(int code) override;

  http::Headers fields;
  std::optional<http::Headers> sentFields;  // the fields when the status went out
  int status = 0;                           // 0 until a status is written
  int writeHeaderCalls = 0;
  int writeCalls = 0;
  std::string body;
  std::size_t failAfter = SIZE_MAX;  // body bytes accepted before writes fail
  bool cut = false;                  // a write passed the declared length
};

// The same, also offering the zero-copy file-span capability; records how many spans came.
class RecordingFileSpanWriter : public RecordingWriter, public http::FileSpanWriter {
 public:
  http::FileSpanWriter* fileSpans() override { return this; }
  boost::asio::awaitable<http::WriteResult> WriteFileSpan(int fd, std::int64_t offset,
                                                          std::int64_t length) override;
  int spansSent = 0;
};

// A recording writer of either kind: with fileSpans, one that offers file spans.
std::unique_ptr<RecordingWriter> makeRecordingWriter(bool fileSpans);

// Runs the awaitable on a private event loop until it completes; rethrows its exception.
void runToCompletion(boost::asio::awaitable<void> task);

// A request with the given method and target, parsed into path and query the way the server
// does for an origin-form target (no percent-decoding beyond what the target needs).
http::Request makeRequest(std::string method, std::string target, std::string proto = "HTTP/1.1");

}  // namespace vessard::testing

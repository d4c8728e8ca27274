// The answer side of one request, as handlers see it.
//
// A handler sets fields through Header(), fixes the status with WriteHeader and sends the body
// with Write. The server adds what every answer needs:
// - Write before WriteHeader means status 200;
// - a "Date" field on every answer;
// - "Content-Length: 0" on an answer without body and without a length of its own (not HEAD);
// - nothing beyond a set "Content-Length" ever leaves: longer writes are cut and fail;
// - a body that ends short of its "Content-Length", or that was cut there, closes an HTTP/1.x
//   connection;
// - for HEAD, the status and fields go out and body bytes are dropped.
// Fields set after the status has been written have no effect. A second WriteHeader is ignored.
//
// A writer belongs to one request and one task; it is never shared.
#pragma once

#include "platform/base/asio_prelude.h"

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/headers.h"

namespace vessard::http {

namespace net = boost::asio;

// "http: request method or response status code does not allow body"
extern const Error errBodyNotAllowed;
// "http: wrote more than the declared Content-Length"
extern const Error errContentLength;

struct WriteResult {
  std::size_t n = 0;  // bytes accepted
  Error err;          // why fewer than asked were accepted
};

class FileSpanWriter;

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The answer's header fields; the same object for the whole request.
  virtual Headers& Header() = 0;

  // Sends body bytes (the status first, if it has not gone out). The bytes may wait in the
  // server's buffer until the handler returns or the buffer fills.
  virtual net::awaitable<WriteResult> Write(std::string_view bytes) = 0;

  // Fixes the status code. Nothing is sent yet.
  virtual void WriteHeader(int code) = 0;

  // The writer's way of sending file spans (below), or nullptr when it has none. A wrapper
  // forwards the capability of the writer it wraps or refuses it, on purpose either way.
  virtual FileSpanWriter* fileSpans() { return nullptr; }
};

// A writer's capability to send a span of an open file without copying it through the handler:
// sendfile(2) on plain HTTP, positioned reads into the connection's own buffer elsewhere.
// Handlers ask for it with ResponseWriter::fileSpans; copyFileSpan (copy_file_span.h) uses it
// when it is there and falls back to reading and Write when it is not.
class FileSpanWriter {
 public:
  virtual ~FileSpanWriter() = default;

  // Sends length bytes of fd starting at offset, as Write would send them. Ends early, with
  // n below length and no error, when the file ends first; with an error when a read or the
  // connection fails. The file's position is never used or moved.
  virtual net::awaitable<WriteResult> WriteFileSpan(int fd, std::int64_t offset,
                                                    std::int64_t length) = 0;
};

}  // namespace vessard::http

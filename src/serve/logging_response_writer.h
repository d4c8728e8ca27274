// The access log's view of one answer: a response writer that passes everything through and
// remembers the last status code given to WriteHeader (-1 until then).
//
// Besides the three operations it forwards the wrapped writer's file-span capability, so the
// server's zero-copy path stays in use while the log is on; a span, like a Write, goes straight
// through and leaves the status alone. A status the wrapped writer sets by itself (the implicit
// 200 of an early Write or span) is not seen.
// Borrows the wrapped writer; belongs to one request and is never shared.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string_view>

#include "platform/http/response_writer.h"

namespace vessard {

class LoggingResponseWriter final : public http::ResponseWriter, public http::FileSpanWriter {
 public:
  explicit LoggingResponseWriter(http::ResponseWriter& wrapped) : wrapped(wrapped) {}

  http::Headers& Header() override { return wrapped.Header(); }

  boost::asio::awaitable<http::WriteResult> Write(std::string_view bytes) override {
    return wrapped.Write(bytes);
  }

  void WriteHeader(int code) override {
    wrapped.WriteHeader(code);
    status = code;
  }

  http::FileSpanWriter* fileSpans() override {
    return wrapped.fileSpans() != nullptr ? this : nullptr;
  }

  boost::asio::awaitable<http::WriteResult> WriteFileSpan(int fd, std::int64_t offset,
                                                          std::int64_t length) override {
    return wrapped.fileSpans()->WriteFileSpan(fd, offset, length);
  }

  std::int64_t status = -1;

 private:
  http::ResponseWriter& wrapped;
};

}  // namespace vessard

// The access log's view of one answer: a response writer that passes everything through and
// remembers the last status code given to WriteHeader (-1 until then).
//
// It offers exactly the three operations of a response writer and no other capability of the
// writer it wraps, so a zero-copy file path of the server is not taken while the log is on. A
// status the wrapped writer sets by itself (the implicit 200 of an early Write) is not seen.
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

class LoggingResponseWriter final : public http::ResponseWriter {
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

  std::int64_t status = -1;

 private:
  http::ResponseWriter& wrapped;
};

}  // namespace vessard

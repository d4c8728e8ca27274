// The HTTP/1.x request parser: Beast's basic_parser filling a Request directly.
//
// Fields go into the Request's own list (never Beast's fields container, whose 16-bit offsets
// cannot hold a long value), and the body of any method is counted and dropped. A value
// holding a control character other than HTAB is refused, as is a target that cannot be
// split or percent-decoded (see request_target.h). So are a request with two "Host" fields or
// one of the wrong form (host_field.h), and an HTTP/1.1 request with none; HTTP/1.0 may go
// without. The header block is given to put() whole,
// so the session enforces the size limit; the body limit is off. One parser per request; it
// belongs to the connection's task.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>

#include "platform/http/request.h"

namespace vessard::http {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  // Clears r and fills it while parsing; r must outlive the parser.
  explicit RequestParser(Request& r);

  // Whether the client sent "Expect: 100-continue" on an HTTP/1.1 request.
  bool expectsContinue() const { return expectContinue; }

  // Whether "Transfer-Encoding" names a coding other than chunked, which the server does not
  // implement.
  bool namesUnknownCoding() const { return unknownCoding; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  Request& req;
  int httpVersion = 11;
  bool expectContinue = false;
  bool unknownCoding = false;
};

// Whether the raw header block folds a field over two lines (a line that begins with a space
// or HTAB). The parser would join such lines silently; the session refuses them.
bool hasFoldedLine(std::string_view block);

}  // namespace vessard::http

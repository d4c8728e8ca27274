// The header block of an HTTP/2 answer, built from a handler's status and fields.
//
// Field names are lower-cased, as HTTP/2 requires; the connection-specific fields
// ("Connection", "Keep-Alive", "Proxy-Connection", "Transfer-Encoding", "Upgrade") are left
// out, since HTTP/2 forbids them; a "date" field is added unless the handler set one, and
// "content-length" is the one given here, never the handler's own field.
// A ResponseFields holds the lower-cased names and points at the values inside the handler's
// Headers, which must outlive it; nghttp2 copies both when the answer is submitted.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http/headers.h"

namespace vessard::http2 {

class ResponseFields {
 public:
  // contentLength >= 0 sends a "content-length" of that value; -1 sends none.
  ResponseFields(int status, const http::Headers& fields, std::int64_t contentLength);
  ResponseFields(const ResponseFields&) = delete;
  ResponseFields& operator=(const ResponseFields&) = delete;

  const nghttp2_nv* data() const { return list.data(); }
  std::size_t size() const { return list.size(); }

 private:
  void push(std::string_view name, std::string_view value);

  std::string status;
  std::string length;
  std::vector<std::string> names;  // reserved up front, so list may point into it
  std::vector<nghttp2_nv> list;
};

}  // namespace vessard::http2

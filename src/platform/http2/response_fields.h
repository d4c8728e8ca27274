// The header block of an HTTP/2 answer, built from a handler's status and fields.
//
// Field names are lower-cased, as HTTP/2 requires; the connection-specific fields
// ("Connection", "Keep-Alive", "Proxy-Connection", "Transfer-Encoding", "Upgrade") are left
// out, since HTTP/2 forbids them; a "date" field is added unless the handler set one, and
// "content-length" is the one given here, never the handler's own field.
// A ResponseFields holds the lower-cased names and points at the values inside the handler's
// Headers, which must outlive it; nghttp2 copies both when the answer is submitted. A usual
// answer's block fits the object itself (it lives on the stack while the answer is submitted);
// only a long one takes heap memory.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/headers.h"

namespace vessard::http2 {

class ResponseFields {
 public:
  // contentLength >= 0 sends a "content-length" of that value; -1 sends none.
  ResponseFields(int status, const http::Headers& fields, std::int64_t contentLength);
  ResponseFields(const ResponseFields&) = delete;
  ResponseFields& operator=(const ResponseFields&) = delete;

  const nghttp2_nv* data() const { return list; }
  std::size_t size() const { return count; }

 private:
  static constexpr std::size_t inlineFields = 16;
  static constexpr std::size_t inlineNameBytes = 384;

  void push(std::string_view name, std::string_view value);

  std::string status;
  std::string length;
  // The lower-cased names, one after another, here or (for a long block) in moreNames.
  char inlineNames[inlineNameBytes];
  std::unique_ptr<char[]> moreNames;
  // The block: :status, the fields, date and content-length, here or in moreList.
  nghttp2_nv inlineList[inlineFields + 3];
  std::unique_ptr<nghttp2_nv[]> moreList;
  nghttp2_nv* list = inlineList;
  std::size_t count = 0;
};

}  // namespace vessard::http2

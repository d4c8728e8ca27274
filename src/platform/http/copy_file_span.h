// Sending a span of an open file through any response writer: as one file span where the
// writer offers that capability, else by positioned reads into a buffer and Write. Member
// delivery and the content server both send file bytes this way.
//
// The CopyBuffer belongs to one answer and may serve several spans; it is allocated on first
// use, no larger than the span or 64 KiB. Runs on the request's task.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/file.h"
#include "platform/http/response_writer.h"

namespace vessard::http {

class CopyBuffer {
 public:
  static constexpr std::size_t kMaxSize = 64 * 1024;

  // The buffer, allocated for a span of length bytes if it does not exist yet.
  char* forSpan(std::int64_t length);
  std::size_t size() const { return bytes ? capacity : 0; }

 private:
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
};

// Sends length bytes of file from offset. Returns the bytes sent, with no error when the file
// ended first, or the error of the read or the write that stopped it.
boost::asio::awaitable<WriteResult> copyFileSpan(ResponseWriter& w, const File& file,
                                                 std::int64_t offset, std::int64_t length,
                                                 CopyBuffer& buffer);

}  // namespace vessard::http

/*
 * Moves a span of a file to a response writer, handing it over whole where the writer takes file
 * spans and otherwise looping over positioned reads and writes through a buffer allocated once.
 */
#include "platform/http/copy_file_span.h"

#include <algorithm>
#include <string_view>

namespace vessard::http {

char* CopyBuffer::forSpan(std::int64_t length) {
  if (!bytes) {
    // Sized by the first span and then kept: after a 10-byte span, a 100-byte one takes at least
    // ten rounds.
    capacity = static_cast<std::size_t>(
        std::clamp<std::int64_t>(length, 1, static_cast<std::int64_t>(kMaxSize)));
    bytes = std::make_unique<char[]>(capacity);
  }
  return bytes.get();
}

boost::asio::awaitable<WriteResult> copyFileSpan(ResponseWriter& w, const File& file,
                                                 std::int64_t offset, std::int64_t length,
                                                 CopyBuffer& buffer) {
  if (length <= 0) co_return WriteResult{};
  if (FileSpanWriter* spans = w.fileSpans()) {
    co_return co_await spans->WriteFileSpan(file.descriptor(), offset, length);
  }
  // Must come before buffer.size(), which is 0 until then and would leave the loop asking for no
  // bytes without end.
  char* buf = buffer.forSpan(length);
  std::int64_t done = 0;
  while (done < length) {
    auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(length - done, static_cast<std::int64_t>(buffer.size())));
    auto [n, readErr] = file.readAt(buf, want, offset + done);
    if (n > 0) {
      WriteResult res = co_await w.Write(std::string_view(buf, n));
      done += static_cast<std::int64_t>(res.n);
      if (res.err || res.n < n) co_return WriteResult{static_cast<std::size_t>(done), res.err};
    }
    // Checked after the write, so bytes that were read along with an error are still sent.
    if (readErr) co_return WriteResult{static_cast<std::size_t>(done), readErr};
    // A short read means the file shrank under us: the span ends here.
    if (n < want) break;
  }
  co_return WriteResult{static_cast<std::size_t>(done), Error()};
}

}  // namespace vessard::http

#include "platform/content/serve_content.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/content/byte_ranges.h"
#include "platform/content/multipart_layout.h"
#include "platform/content/preconditions.h"
#include "platform/http/copy_file_span.h"

namespace vessard::content {

using http::CopyBuffer;
using http::Headers;
using http::Request;
using http::ResponseWriter;
using http::WriteResult;
namespace net = boost::asio;
namespace {

// The answers made here with a short text body: 416 and 500.
net::awaitable<void> answerError(ResponseWriter& w, const Request& r, int code,
                                 std::string_view body) {
  Headers& h = w.Header();
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  h.set("Content-Length", std::to_string(body.size()));
  w.WriteHeader(code);
  if (r.method != "HEAD") (void)co_await w.Write(body);
}

// Copies the bytes of ranges through the writer (copy_file_span.h), with one copy buffer for
// the whole answer.
class BodySender {
 public:
  BodySender(ResponseWriter& w, const File& file) : w(w), file(file) {}

  // Whether every byte was accepted.
  net::awaitable<bool> text(std::string_view bytes) {
    WriteResult res = co_await w.Write(bytes);
    co_return !res.err && res.n == bytes.size();
  }

  // Whether all length bytes went out; false when the file ended first or a read or the
  // connection failed, after which nothing more may be sent.
  net::awaitable<bool> range(const ByteRange& range) {
    if (range.length == 0) co_return true;
    WriteResult res = co_await copyFileSpan(w, file, range.start, range.length, buffer);
    co_return !res.err && static_cast<std::int64_t>(res.n) == range.length;
  }

 private:
  ResponseWriter& w;
  const File& file;
  CopyBuffer buffer;
};

// The size by seeking to the end and back; -1 when either seek fails.
std::int64_t sizeBySeeking(int fd) {
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0 || ::lseek(fd, 0, SEEK_SET) < 0) return -1;
  return static_cast<std::int64_t>(end);
}

bool isDirectory(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

net::awaitable<void> serveContent(ResponseWriter& w, const Request& r, const File& file) {
  Headers& h = w.Header();
  int fd = file.descriptor();
  if (isDirectory(fd)) {
    h.del("Content-Type");
    w.WriteHeader(404);
    co_return;
  }

  bool useRange = true;
  switch (evaluatePreconditions(r)) {
    case PreconditionVerdict::notModified:
      h.del("Content-Type");
      h.del("Content-Length");
      w.WriteHeader(304);
      co_return;
    case PreconditionVerdict::preconditionFailed:
      w.WriteHeader(412);
      co_return;
    case PreconditionVerdict::serveIgnoringRange:
      useRange = false;
      break;
    case PreconditionVerdict::serve:
      break;
  }

  std::int64_t size = sizeBySeeking(fd);
  if (size < 0) {
    co_await answerError(w, r, 500, "seeker can't seek\n");
    co_return;
  }

  ParsedRanges parsed;
  std::string_view rangeValue = r.header.get("Range");
  if (useRange && !rangeValue.empty()) parsed = parseByteRanges(rangeValue, size);
  switch (parsed.verdict) {
    case RangeVerdict::malformed:
      co_await answerError(w, r, 416, "invalid range\n");
      co_return;
    case RangeVerdict::noOverlap:
      h.set("Content-Range", "bytes */" + std::to_string(size));
      co_await answerError(w, r, 416, "invalid range: failed to overlap\n");
      co_return;
    case RangeVerdict::wholeContent:
      parsed.count = 1;
      parsed.first = ByteRange{0, size};
      break;
    case RangeVerdict::ranges:
      break;
  }

  h.set("Accept-Ranges", "bytes");
  bool partial = parsed.verdict == RangeVerdict::ranges;
  bool head = r.method == "HEAD";
  BodySender send(w, file);

  if (parsed.count == 1) {
    const ByteRange& only = parsed.first;
    if (partial) h.set("Content-Range", contentRangeValue(only, size));
    h.set("Content-Length", std::to_string(only.length));
    w.WriteHeader(partial ? 206 : 200);
    if (!head) (void)co_await send.range(only);
    co_return;
  }

  // The ranges are walked twice over the field's text, once for the length and once to send
  // them, so that nothing is kept per range however many there are.
  MultipartLayout layout(size, h.get("Content-Type"), randomBoundary());
  h.set("Content-Type", layout.contentType());
  h.set("Content-Length", std::to_string(layout.bodyLength(ByteRangeWalk(rangeValue, size))));
  w.WriteHeader(206);
  if (head) co_return;
  std::string partHead;
  bool first = true;
  ByteRangeWalk ranges(rangeValue, size);
  for (ByteRange range; ranges.next(range); first = false) {
    partHead.clear();
    layout.appendPartHead(partHead, range, first);
    if (!co_await send.text(partHead)) co_return;
    if (!co_await send.range(range)) co_return;
  }
  (void)co_await send.text(layout.closing());
}

}  // namespace vessard::content

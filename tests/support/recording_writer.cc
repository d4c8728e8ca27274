/*
 * Records answers in memory and runs handler coroutines on a local event loop. The first
 * WriteHeader copies the fields, and Write checks each piece against the length in that copy and
 * against failAfter. WriteFileSpan reads its span and hands it to Write, so both kinds of writer
 * obey the same limits.
 */
#include "tests/support/recording_writer.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <charconv>
#include <exception>
#include <vector>

#include "platform/text/ascii.h"

namespace vessard::testing {

namespace {

const Error errPastLength = Error::make("write: past the declared Content-Length");

// The "Content-Length" among the fields, SIZE_MAX when there is none.
std::size_t declaredLength(const http::Headers& fields) {
  for (const auto& [n, v] : fields.fields()) {
    if (!equalFold(n, "Content-Length")) continue;
    std::size_t length = SIZE_MAX;
    // from_chars leaves length untouched when it fails, so an unreadable value counts as no limit.
    std::from_chars(v.data(), v.data() + v.size(), length);
    return length;
  }
  return SIZE_MAX;
}

}  // namespace

boost::asio::awaitable<http::WriteResult> RecordingWriter::Write(std::string_view bytes) {
  ++writeCalls;
  // Must come first, as it fills sentFields, which is dereferenced below.
  if (status == 0) WriteHeader(200);
  std::size_t room = failAfter > body.size() ? failAfter - body.size() : 0;
  std::size_t length = declaredLength(*sentFields);
  std::size_t allowed = length > body.size() ? length - body.size() : 0;
  // The smaller limit decides, and a tie counts as cut. For 12 bytes with 10 declared, failAfter
  // 50 keeps 10 and sets cut, while failAfter 4 keeps 4 and reports a broken pipe.
  if (bytes.size() > allowed && allowed <= room) {
    cut = true;
    body.append(bytes.substr(0, allowed));
    co_return http::WriteResult{allowed, errPastLength};
  }
  if (bytes.size() > room) {
    body.append(bytes.substr(0, room));
    co_return http::WriteResult{room, Error::make("write: broken pipe")};
  }
  body.append(bytes);
  co_return http::WriteResult{bytes.size(), Error()};
}

void RecordingWriter::WriteHeader(int code) {
  // Also counts the implicit call from Write and later calls whose status is ignored.
  ++writeHeaderCalls;
  if (status != 0) return;
  status = code;
  sentFields = fields;
}

boost::asio::awaitable<http::WriteResult> RecordingFileSpanWriter::WriteFileSpan(
    int fd, std::int64_t offset, std::int64_t length) {
  ++spansSent;
  std::vector<char> buf(static_cast<std::size_t>(length));
  // A span past the end of the file gives fewer bytes, and only those are written.
  ssize_t n = length > 0 ? ::pread(fd, buf.data(), buf.size(), offset) : 0;
  if (n < 0) co_return http::WriteResult{0, Error::make("read failed")};
  co_return co_await Write(std::string_view(buf.data(), static_cast<std::size_t>(n)));
}

void runToCompletion(boost::asio::awaitable<void> task) {
  boost::asio::io_context ioc;
  std::exception_ptr failure;
  // Keeps the exception until run has returned, then it is rethrown to the caller.
  boost::asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e) { failure = e; });
  ioc.run();
  if (failure) std::rethrow_exception(failure);
}

std::unique_ptr<RecordingWriter> makeRecordingWriter(bool fileSpans) {
  if (fileSpans) return std::make_unique<RecordingFileSpanWriter>();
  return std::make_unique<RecordingWriter>();
}

http::Request makeRequest(std::string method, std::string target, std::string proto) {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  // "/a?b=1" gives the path "/a" and the query "b=1". "/a?" sets hasQuery with an empty query.
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) {
    r.hasQuery = true;
    r.rawQuery = target.substr(q + 1);
  }
  r.proto = proto;
  r.protoMajor = proto == "HTTP/2.0" ? 2 : 1;
  r.protoMinor = proto == "HTTP/1.0" ? 0 : (proto == "HTTP/1.1" ? 1 : 0);
  r.remoteAddr = "127.0.0.1:40000";
  return r;
}

}  // namespace vessard::testing

// The range-capable content server: answers a request from one open, seekable file under the
// preconditions of RFC 7232 and the byte ranges of RFC 7233, with no validator (no ETag, no
// modification time) and the "Content-Type" the caller has already set on the answer.
//
// Serves one request from one file; the caller opens the file before and closes it after.
// Streams in constant memory, zero-copy where the writer offers FileSpanWriter. Reports
// nothing: a read failure or a file that shrank ends the body short.
//
// The answers, in the order they are decided:
// - 404, no body, "Content-Type" removed: the file is a directory. Its size and reads mean
//   nothing, so it is answered like a name that is not there.
// - 412, no body: a failed "If-Match", or "If-None-Match: *" on a method other than GET and
//   HEAD; 304, no body, "Content-Type" and "Content-Length" removed: "If-None-Match: *" on GET
//   or HEAD (preconditions.h has the rules).
// - 500 "seeker can't seek\n": the size, taken by seeking to the end and back, is not known.
// - 416 "invalid range\n": a malformed "Range"; 416 "invalid range: failed to overlap\n"
//   with "Content-Range: bytes */SIZE": no range reaches into the file (byte_ranges.h).
// - 200 with the whole file: no "Range" (an empty value counts as none), one that If-Range
//   turned off, or ranges adding up to more than the file.
// - 206 with "Content-Range": one range; 206 multipart/byteranges: several, in the order
//   asked (multipart_layout.h has the framing).
// The three text bodies come as "text/plain; charset=utf-8" with "X-Content-Type-Options:
// nosniff". Only the 200 and 206 answers carry "Accept-Ranges: bytes". Every answer with a
// body sets "Content-Length" to its exact length beforehand. HEAD gets the same status and
// fields as GET and no body. A file that grew after its size was taken is sent only up to
// that size.
#pragma once

#include "platform/base/asio_prelude.h"

#include <boost/asio/awaitable.hpp>

#include "platform/base/file.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace vessard::content {

boost::asio::awaitable<void> serveContent(http::ResponseWriter& w, const http::Request& r,
                                          const File& file);

}  // namespace vessard::content

// The range-capable content server: answers a request from one open, seekable file under the
// preconditions of RFC 7232 and the byte ranges of RFC 7233, with no validator (no ETag, no
// modification time) and the "Content-Type" the caller has already set on the answer.
//
// Serves one request from one file; the caller opens the file before and closes it after.
// Streams in constant memory, zero-copy where the writer offers FileSpanWriter. Reports
// nothing: a read failure or a file that shrank ends the body short.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "platform/base/file.h"
#include "platform/http/prelude.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace vessard::http {

boost::asio::awaitable<void> serveContent(ResponseWriter& w, const Request& r, const File& file);

}  // namespace vessard::http

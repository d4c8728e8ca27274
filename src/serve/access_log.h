// The access log: runs handler through a writer that records the status, then writes one line
// about the request through the logger.
#pragma once

#include "platform/base/asio_prelude.h"

#include <boost/asio/awaitable.hpp>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace vessard {

boost::asio::awaitable<void> logHandler(http::ResponseWriter& w, const http::Request& r);

}  // namespace vessard

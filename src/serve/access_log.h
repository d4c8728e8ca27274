// The access log: runs handler through a writer that records the status, then writes one line
// about the request through the logger. The settings go to handler unchanged.
#pragma once

#include "platform/base/asio_prelude.h"

#include <boost/asio/awaitable.hpp>

#include "config/config.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace vessard {

boost::asio::awaitable<void> logHandler(const Settings& settings, http::ResponseWriter& w,
                                        const http::Request& r);

}  // namespace vessard

// The request handler: the Referer check, the choice of a search list, the black and white
// lists, and the walk through the list's locations in priority order, first hit answering.
// Keeps nothing between requests; runs on many tasks at once. The settings are read, never
// changed, and must outlive the call.
#pragma once

#include "platform/base/asio_prelude.h"

#include <boost/asio/awaitable.hpp>

#include "config/config.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace vessard {

boost::asio::awaitable<void> handler(const Settings& settings, http::ResponseWriter& w,
                                     const http::Request& r);

}  // namespace vessard

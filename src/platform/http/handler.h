// The request handler type shared by the router, the servers and the serving layer.
#pragma once

#include "platform/base/asio_prelude.h"

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace vessard::http {

// Writes the whole answer through the writer and returns. Called on many tasks at once.
using Handler = std::function<net::awaitable<void>(ResponseWriter&, const Request&)>;

}  // namespace vessard::http

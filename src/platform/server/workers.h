// The worker loops: one single-threaded io_context per CPU in the process's affinity mask,
// each run by a thread of its own for the life of the process.
//
// startWorkers (server.h) creates them once; workerLoops lists them, for the listeners, which
// accept on every loop. A connection and all its coroutines stay on the loop it was
// given, so nothing a connection owns needs a lock.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/io_context.hpp>
#include <vector>

namespace vessard::http {

// Every worker loop, in a fixed order. startWorkers must have run.
const std::vector<boost::asio::io_context*>& workerLoops();

}  // namespace vessard::http

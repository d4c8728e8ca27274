// The worker loops: one single-threaded io_context per CPU in the process's affinity mask,
// each run by a thread of its own for the life of the process.
//
// startWorkers (server.h) creates them once; nextWorker hands them out round-robin to the
// acceptors, from any thread, and workerCount and worker name each loop, for a listener that
// accepts on every loop itself. A connection and all its coroutines stay on the loop it was
// given, so nothing a connection owns needs a lock.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/io_context.hpp>
#include <cstddef>

namespace vessard::http {

// The next worker loop in turn. startWorkers must have run.
boost::asio::io_context& nextWorker();

// How many loops there are, and loop i (below workerCount). startWorkers must have run.
std::size_t workerCount();
boost::asio::io_context& worker(std::size_t i);

}  // namespace vessard::http

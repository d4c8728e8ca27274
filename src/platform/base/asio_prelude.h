// Include this before any Boost.Asio header: Boost 1.74's awaitable.hpp uses std::exchange
// without including <utility>, which g++ 12 does not pull in on its own.
#pragma once

#include <utility>

// Durations in the configuration file: a decimal number and a unit, "ms", "s" or "m"
// ("500ms", "1.5s", "2m"). Only values of at least one millisecond and at most
// maxDuration are accepted; the result is whole milliseconds, a fraction below one
// millisecond dropped. Errors give the reason, for the decoder to put beside the key, line
// and value. Pure functions, safe from any thread.
#pragma once

#include <chrono>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace vessard {

inline constexpr std::chrono::milliseconds maxDuration = std::chrono::hours(24 * 24);

std::pair<std::chrono::milliseconds, Error> parseDuration(std::string_view text);

}  // namespace vessard

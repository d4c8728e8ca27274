// The hang-up loop.
#pragma once

#include "config/config.h"

namespace vessard {

// Subscribes a queue of one place to SIGHUP, then forever takes a signal out of it and
// rebuilds the catalogue from settings. A SIGHUP that arrives while a rebuild runs causes exactly
// one more rebuild; further ones in that time are dropped. Ends the process when a rebuild fails.
[[noreturn]] void waitForSignal(const Settings& settings);

}  // namespace vessard

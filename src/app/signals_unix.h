// The hang-up loop.
#pragma once

#include "app/service_notifier.h"
#include "config/config.h"

namespace vessard {

// Subscribes a queue of one place to SIGHUP, reports that to the notifier as a part of
// start-up, then forever takes a signal out of the queue and rebuilds the catalogue from
// settings, telling the notifier before and after. A SIGHUP that arrives while a rebuild runs
// causes exactly one more rebuild; further ones in that time are dropped. Ends the process when
// a rebuild fails.
[[noreturn]] void waitForSignal(const Settings& settings, ServiceNotifier& notifier);

}  // namespace vessard

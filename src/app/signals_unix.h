// The hang-up loop, and the drain on SIGQUIT when DrainTimeout is set.
#pragma once

#include "app/service_notifier.h"
#include "config/config.h"

namespace vessard {

// Subscribes a queue of one place to SIGHUP, reports that to the notifier as a part of
// start-up, then forever takes a signal out of the queue and rebuilds the catalogue from
// settings, telling the notifier before and after. A SIGHUP that arrives while a rebuild runs
// causes exactly one more rebuild; further ones in that time are dropped. Ends the process when
// a rebuild fails. afterBuild runs on this thread after every successful rebuild, with its
// duration in seconds.
//
// With DrainTimeout set, SIGQUIT starts a drain (SIGINT and SIGTERM keep their immediate end,
// and without DrainTimeout SIGQUIT keeps its default effect): the health check turns 503 at
// once; after DrainDelay the listeners close and every connection is told to finish its
// answer in progress and close; the process exits 0 when the last connection has ended, or
// when DrainTimeout has passed since the signal, after the line "drain: N connections cut
// after DrainTimeout". A rebuild in progress finishes first, SIGHUP still rebuilds during a
// drain, and a second SIGQUIT exits 0 at once.
[[noreturn]] void waitForSignal(const Settings& settings, ServiceNotifier& notifier,
                                void (*afterBuild)(double seconds));

}  // namespace vessard

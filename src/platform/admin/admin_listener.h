// The admin listener: plain HTTP on an address of its own, apart from the content listeners.
// It answers /healthz and /metrics (admin_answer.h) and nothing else: no router, no handler,
// no access log. It runs one event loop on the calling thread, so a slow scrape never takes
// time from a worker loop; each connection gets one answer (admin_connection.h).
#pragma once

#include <string>

#include "platform/admin/admin_connection.h"
#include "platform/base/error.h"

namespace vessard::admin {

// Listens on address and serves until serving fails; returns the error that ended it
// ("listen tcp ADDRESS: ..." when it could not listen).
Error listenAndServeAdmin(const std::string& address, MetricsText metricsText);

}  // namespace vessard::admin

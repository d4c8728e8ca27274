#include "platform/lifecycle/connection_options.h"

namespace vessard::lifecycle {

namespace {

// Written once by setConnectionOptions before any listener starts.
ConnectionOptions options;

}  // namespace

void setConnectionOptions(ConnectionOptions o) { options = std::move(o); }

const ConnectionOptions& connectionOptions() { return options; }

}  // namespace vessard::lifecycle

// Publishing the catalogue's figures for the admin listener's /metrics after every build.
#pragma once

namespace vessard {

// Summarises the published catalogue and publishes it with the build's duration. rebuild is
// false for the first build, which the rebuild counter leaves out. Runs on the main thread.
void publishCatalog(double buildSeconds, bool rebuild);

}  // namespace vessard

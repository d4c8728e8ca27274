// Start-up up to the point of listening, shared by the server and vessard-check so that both
// report a configuration's faults with the same messages: the configuration's text, once read,
// is decoded and checked (loadConfigText), then the first catalogue is built
// (scanSearchPaths), which prints the search path table when it is asked for. Runs on the main
// thread before any other exists.
#pragma once

#include <string_view>
#include <utility>

#include "config/config.h"
#include "platform/base/error.h"

namespace vessard {

enum class TableListing {
  asConfigured,  // the server: printed when LogLevel is 1 or more
  always,        // the check: printed whatever LogLevel says
};

// The settings the catalogue was built from, or the fatal message to report (the caller
// reports it and exits with status 1).
std::pair<Settings, Error> prepareToServe(std::string_view configText, TableListing listing);

}  // namespace vessard

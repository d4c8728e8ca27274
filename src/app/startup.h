// Start-up up to the point of listening, shared by the server and vessard-check so that both
// report a configuration's faults with the same messages: the configuration's text, once read,
// is decoded and checked (loadConfigText), then the first catalogue is built
// (scanSearchPaths), which prints the search path table when it is asked for. Runs on the main
// thread before any other exists.
#pragma once

#include <string_view>

#include "platform/base/error.h"

namespace vessard {

enum class TableListing {
  asConfigured,  // the server: printed when LogLevel is 1 or more
  always,        // the check: printed whatever LogLevel says
};

// Returns the fatal message, if any; the caller reports it and exits with status 1.
Error prepareToServe(std::string_view configText, TableListing listing);

}  // namespace vessard

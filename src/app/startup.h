// Start-up up to the point of listening, shared by the server and vessard-check so that both
// report a configuration's faults with the same messages: the configuration is loaded and
// checked (loadConfig), then the first catalogue is built (scanSearchPaths), which prints the
// search path table when it is asked for. Runs on the main thread before any other exists.
#pragma once

#include "platform/base/error.h"

namespace vessard {

enum class TableListing {
  asConfigured,  // the server: printed when LogLevel is 1 or more
  always,        // the check: printed whatever LogLevel says
};

// argc and argv as the server takes them (the program, then the one configuration file).
// Returns the fatal message, if any; the caller reports it and exits with status 1.
Error prepareToServe(int argc, char** argv, TableListing listing);

}  // namespace vessard

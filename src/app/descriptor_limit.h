// The process's descriptor limit: every connection and every answer being sent holds one, so
// the server asks for all the system lets it have before it opens anything.
//
// Called once at start-up, before any other thread exists. Reports nothing: where the limit
// cannot be raised the server runs with the one it was given.
#pragma once

namespace vessard {

// Raises the soft RLIMIT_NOFILE to the hard limit.
void raiseDescriptorLimit();

}  // namespace vessard

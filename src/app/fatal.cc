#include "app/fatal.h"

#include <unistd.h>

#include "platform/log/logger.h"

namespace vessard {

void fatal(std::string_view message) {
  logLine(message, Priority::error);
  // Nothing is cleaned up: no destructors, no atexit handlers, no flushing of other threads.
  _exit(1);
}

}  // namespace vessard

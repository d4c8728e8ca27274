// The process-wide logger.
//
// Every message goes to standard error as one line: the newline is added here and the whole
// line leaves in one write(2) under the logger's lock, so lines of concurrent tasks never mix.
// There are no levels and no names. Lines carry no prefix until setLogTimestamps(true); from
// then on each begins with the local time as "YYYY/MM/DD HH:MM:SS ".
//
// All functions are safe to call from any thread.
#pragma once

#include <string_view>

namespace vessard {

// Writes one line to standard error.
void logLine(std::string_view message);

// Switches the date-and-time prefix on or off for every line written afterwards.
void setLogTimestamps(bool on);

}  // namespace vessard

// Ending the process on an error that stops the server from starting or running.
#pragma once

#include <string_view>

namespace vessard {

// Logs the message as one line and ends the process at once with exit status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace vessard

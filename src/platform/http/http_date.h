// The current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") for the "Date" field.
//
// Each thread keeps its own copy and formats it again only when the second changes, so the
// call costs a clock read. The view stays valid until the same thread calls again.
#pragma once

#include <string_view>

namespace vessard::http {

std::string_view currentHttpDate();

}  // namespace vessard::http

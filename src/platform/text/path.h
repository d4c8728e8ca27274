// Lexical path cleaning and joining, separated by '/'. Nothing here touches the file system.
//
// cleanPath: runs of '/' become one; "." elements are dropped; ".." is dropped together with
// the element before it unless that element is itself ".."; ".." right after a leading '/' is
// dropped, while ".." at the start of a relative path stays; no trailing '/' remains unless
// the whole path is "/"; an empty result is ".".
#pragma once

#include <string>
#include <string_view>

namespace vessard {

std::string cleanPath(std::string_view path);

// The directory, one '/', and the name, cleaned. An empty directory gives the name cleaned, so
// a relative name never turns into one at the root.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace vessard

// The directory scan: one configured directory turned into its ordered list of locations,
// the archives in priority order and then, when the directory white list is in use, the
// directory itself as a loose location.
//
// scandir runs only inside a catalogue build, on the one thread that builds; the DirCache it
// fills belongs to that build, so a directory is listed and indexed once per build however
// many search path entries name it. It logs "ERROR: scan ..." for each archive that fails to
// index and the empty-white-list warning, and returns the fatal error (the operation, the
// directory and the system's reason) when the directory cannot be opened or listed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/search_location.h"
#include "config/config.h"
#include "platform/base/error.h"

namespace vessard {

// Directory string, exactly as configured, to the list scandir made for it in this build.
using DirCache = std::unordered_map<std::string, std::vector<SearchPath>>;

// The directory itself follows its archives when settings has a directory white list.
std::pair<std::vector<SearchPath>, Error> scandir(const Settings& settings, const std::string& dir,
                                                  DirCache& dirCache);

// The first run of decimal digits in text, read as a signed 64-bit number. Only ASCII digits
// count within U+0000 to U+00FF, but any Unicode decimal digit extends a run; a run holding a
// non-ASCII digit, or too large for 64 bits, is not a number. Returns {number, found}.
std::pair<std::int64_t, bool> atoi(std::string_view text);

// The priority order of two directory entry names: whether x's archive comes before y's.
// Names not beginning with "pak" (lower-cased) come first, in descending byte order; then
// the "pak" names, greatest number first, or in descending byte order when either has none.
bool archiveComesBefore(std::string_view x, std::string_view y);

}  // namespace vessard

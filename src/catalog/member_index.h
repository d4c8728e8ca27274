// The member index: one archive file turned into a SearchPath whose map goes from normalised
// member name to where the member's stored bytes lie.
//
// scanpak and scanzip open the archive, read its directory, build a new map sized for every
// entry up front, close the archive and return; they keep nothing between calls and take no
// lock. A whole-archive failure is returned (the reader's error unchanged) and not logged.
// scanzip logs, and leaves out, the entries it cannot index: a local header that cannot be
// read (the error's text alone) and oversize entries ("WARNING: skipping oversize file ...").
// Directory entries are left out silently. The returned map is never changed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "catalog/search_location.h"
#include "catalog/zip/central_directory.h"
#include "platform/base/error.h"

namespace vessard {

// The key for a stored member name: backslashes become '/', the name is cleaned lexically
// as a rooted path ("." and empty elements dropped, ".." removing the element before it or
// nothing), joined without a leading '/', then lower-cased as UTF-8.
std::string normalizeName(std::string_view name);
// The same into out, reusing its storage.
void normalizeNameInto(std::string_view name, std::string& out);

std::pair<SearchPath, Error> scanpak(const std::string& path);
std::pair<SearchPath, Error> scanzip(const std::string& path);

// Whether a ZIP entry is a directory: a name ending in '/', or the directory bit of the host
// system's attributes (Unix and OS X mode bits; MS-DOS, NTFS and VFAT attribute 0x10).
bool isZipDirectory(const zip::Entry& entry);

// The entry's modification time in Unix seconds: the last NTFS, Unix (0x000D, 0x5855) or
// extended-timestamp (0x5455) record of the extra field that holds one, else the MS-DOS date
// and time read as UTC, out-of-range fields rolling over into the next larger unit.
std::int64_t zipModificationTime(std::string_view extra, std::uint16_t dosDate,
                                 std::uint16_t dosTime);

}  // namespace vessard

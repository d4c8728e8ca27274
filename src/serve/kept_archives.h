// The opt-in cache of open archive files (KeepArchivesOpen: true).
//
// Each thread keeps the archives it has opened, by path, and hands out shared ownership of
// them, so a request keeps its file open to the end of its answer even when the cache lets
// go of it meanwhile. Every thread's kept files are dropped before its next use when the
// catalogue has been rebuilt since, or when forgetKeptArchives() has been called since (the
// watch on the search directories saw a change). After stopKeepingArchives() each archive is
// opened afresh for every request again, as without the setting. A thread keeps at most
// kKeptPerThread files; when they are all taken it lets go of them all.
//
// What a kept file can answer differently from a fresh open is the business of whoever calls
// forgetKeptArchives: a file renamed over or deleted stays readable through the kept
// descriptor, and a permission change does not reach an open one. A truncated or rewritten
// file is the same file through either.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "config/config.h"
#include "platform/base/error.h"
#include "platform/base/file.h"

namespace vessard {

inline constexpr std::size_t kKeptPerThread = 256;

// The archive at path, kept open from an earlier request of this thread or opened now (and
// kept), by File::openRegularOrDirectory. A failed open is not kept: its error is that
// open's.
std::pair<std::shared_ptr<const File>, Error> openKeptArchive(const std::string& path);

// Every thread drops its kept files before it next opens one. Safe from any thread.
void forgetKeptArchives();

// No archive is kept from now on (and every thread drops its kept files). Safe from any
// thread.
void stopKeepingArchives();

// Starts the watch on every search directory of settings for the life of the process: each
// change it sees forgets the kept files; a directory that leaves its name stops the keeping,
// with the line "WARNING: KeepArchivesOpen: directory \"DIR\" is no longer watched; archives
// are opened for every request". The error is the watch's (see directory_watch.h).
Error watchSearchDirectories(const Settings& settings);

}  // namespace vessard

/*
 * Hands out open archives from a map that belongs to the calling thread, so lookups need no lock.
 * No thread can empty another's map: forgetting only raises a shared counter, and each thread
 * compares it, and the catalogue's generation, with its own copies at its next open. The directory
 * watch reaches this through its two callbacks.
 */
#include "serve/kept_archives.h"

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "catalog/search_path_table.h"
#include "platform/base/directory_watch.h"
#include "platform/log/logger.h"

namespace vessard {

namespace {

// Moves on at every forget. Read on every open, written only when something changed, so the
// line it sits on stays shared between the worker loops rather than bouncing.
std::atomic<std::uint64_t> forgetCount{0};
// Goes from true to false once and is never set back.
std::atomic<bool> keeping{true};

struct Kept {
  std::uint64_t forgets = 0;
  std::uint64_t catalogue = 0;
  std::unordered_map<std::string, std::shared_ptr<const File>> files;
};

}  // namespace

std::pair<std::shared_ptr<const File>, Error> openKeptArchive(const std::string& path) {
  thread_local Kept kept;
  bool keep = keeping.load(std::memory_order_acquire);
  // Both counts are read before the file is opened. If a change arrives during the open, the file
  // is stored under the old count and dropped at the next call; reading afterwards would let a
  // stale file pass as current.
  std::uint64_t forgets = forgetCount.load(std::memory_order_acquire);
  std::uint64_t catalogue = searchPathsGeneration();
  if (kept.forgets != forgets || kept.catalogue != catalogue || !keep) {
    kept.files.clear();
    kept.forgets = forgets;
    kept.catalogue = catalogue;
  }
  if (keep) {
    auto it = kept.files.find(path);
    if (it != kept.files.end()) return {it->second, Error()};
  }
  auto [file, err] = File::openRegularOrDirectory(path);
  if (err) return {nullptr, err};
  auto shared = std::make_shared<const File>(std::move(file));
  if (keep) {
    // With 256 files kept, a new path empties the map and then becomes its only entry. Answers
    // under way hold their own shared pointers and are not disturbed.
    if (kept.files.size() >= kKeptPerThread) kept.files.clear();
    kept.files.emplace(path, shared);
  }
  return {std::move(shared), Error()};
}

void forgetKeptArchives() { forgetCount.fetch_add(1, std::memory_order_release); }

void stopKeepingArchives() {
  keeping.store(false, std::memory_order_release);
  forgetKeptArchives();
}

Error watchSearchDirectories(const Settings& settings) {
  std::vector<std::string> dirs;
  for (const ConfigSearchPath& sp : settings.config.SearchPaths) {
    dirs.insert(dirs.end(), sp.Search.begin(), sp.Search.end());
  }
  DirectoryWatch::Callbacks callbacks;
  callbacks.changed = forgetKeptArchives;
  callbacks.lost = [](const std::string& dir) {
    stopKeepingArchives();
    logLine("WARNING: KeepArchivesOpen: directory \"" + dir +
            "\" is no longer watched; archives are opened for every request");
  };
  auto [watch, err] = DirectoryWatch::start(dirs, std::move(callbacks));
  if (err) return err;
  // Never destroyed: the watch serves until the process ends.
  (void)watch.release();
  return Error();
}

}  // namespace vessard

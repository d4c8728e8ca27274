#include "catalog/search_paths.h"

#include <atomic>
#include <unordered_set>

#include "catalog/dir_scan.h"
#include "catalog/rebuild_gate.h"
#include "config/config.h"
#include "config/expression.h"
#include "platform/base/background_release.h"
#include "platform/log/logger.h"
#include "platform/text/lower.h"
#include "platform/text/path.h"

namespace vessard {

namespace {

struct CompiledSearchPath {
  Expression match;
  std::shared_ptr<const SearchList> search;
};
using Table = std::vector<CompiledSearchPath>;

// The published table. Written only by scanSearchPaths, on the building thread; a table is
// never changed after it is stored, and lives on while a request holds one of its lists.
std::atomic<std::shared_ptr<const Table>> searchPaths{std::make_shared<const Table>()};
// Closed from the start to the end of every build.
RebuildGate searchPathsGate;

// Keeps the gate closed for the whole build, on every way out.
class GateClosed {
 public:
  GateClosed() { searchPathsGate.close(); }
  ~GateClosed() { searchPathsGate.open(); }
  GateClosed(const GateClosed&) = delete;
  GateClosed& operator=(const GateClosed&) = delete;
};

void printSearchPath(const std::string& match, const SearchList& list) {
  logListing("Search path for \"" + match + "\":");
  for (const SearchPath& sp : list) {
    if (sp.isArchive()) {
      logListing(sp.path + " (" + std::to_string(sp.files->size()) + " files)");
    } else {
      logListing(sp.path);
    }
  }
  logListing("--------------------");
}

}  // namespace

Error scanSearchPaths(const Settings& settings) {
  GateClosed gate;
  auto table = std::make_shared<Table>();
  table->reserve(settings.config.SearchPaths.size());
  DirCache dirCache;
  for (const ConfigSearchPath& csp : settings.config.SearchPaths) {
    SearchList list;
    for (const std::string& dir : csp.Search) {
      auto [found, err] = scandir(settings, dir, dirCache);
      if (err) return err;
      list.insert(list.end(), found.begin(), found.end());
    }
    if (settings.config.LogLevel >= 1) printSearchPath(csp.Match, list);
    auto [match, err] = compileExpression(csp.Match);
    if (err) return err;
    // The request that lets go of a replaced list last must not spend its event loop's time
    // freeing the member maps.
    table->push_back({std::move(match), shareReleasedInBackground(std::move(list))});
  }
  searchPaths.store(std::move(table));
  return Error();
}

CatalogCounts countCatalog() {
  std::shared_ptr<const Table> table = searchPaths.load();
  CatalogCounts counts;
  counts.searchPaths = table->size();
  std::unordered_set<const MemberMap*> archives;
  for (const CompiledSearchPath& entry : *table) {
    for (const SearchPath& sp : *entry.search) {
      if (sp.isArchive() && archives.insert(sp.files.get()).second) {
        counts.members += sp.files->size();
      }
    }
  }
  counts.archives = archives.size();
  return counts;
}

boost::asio::awaitable<Selection> findSearchPath(const http::Request& request) {
  std::string key = lowerUtf8(cleanPath(request.path));
  co_await searchPathsGate.wait();
  std::shared_ptr<const Table> table = searchPaths.load();

  Selection chosen;
  std::size_t bestEnd = 0;
  for (const CompiledSearchPath& entry : *table) {
    // A match anchored at the start is the leftmost match exactly when that starts at 0.
    re2::StringPiece m;
    if (!entry.match->Match(key, 0, key.size(), re2::RE2::ANCHOR_START, &m, 1)) continue;
    if (m.size() > bestEnd) {
      bestEnd = m.size();
      chosen.list = entry.search;
    }
  }
  chosen.remainder = key.substr(bestEnd);
  co_return chosen;
}

}  // namespace vessard

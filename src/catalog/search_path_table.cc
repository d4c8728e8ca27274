#include "catalog/search_path_table.h"

#include <mutex>
#include <unordered_set>
#include <utility>

#include "catalog/dir_scan.h"
#include "catalog/prefix_choice.h"
#include "catalog/rebuild_gate.h"
#include "config/config.h"
#include "config/expression.h"
#include "platform/base/background_release.h"
#include "platform/log/logger.h"
#include "platform/text/lower.h"
#include "platform/text/path.h"

namespace vessard {

namespace {

// A published table: each entry's list, in configuration order, and the choice among the
// entries' Match expressions.
struct Table {
  std::vector<std::shared_ptr<const SearchList>> lists;
  PrefixChoice choice;
};

// The published table, guarded by searchPathsMutex, which is held only to copy or replace the
// pointer. Replaced only by scanSearchPaths, on the building thread; a table is never changed
// after it is published, and lives on while a request holds one of its lists. (libstdc++ 12's
// std::atomic<std::shared_ptr> lets go of its lock after a load with a relaxed decrement, which
// orders nothing for the next store: ThreadSanitizer reports that as the race it is.)
std::mutex searchPathsMutex;
std::shared_ptr<const Table> searchPaths = std::make_shared<const Table>();
// Counts the tables published; moved on after each, once the new table is in place.
std::atomic<std::uint64_t> generation{0};
// Closed from the start to the end of every build.
RebuildGate searchPathsGate;

std::shared_ptr<const Table> publishedTable() {
  std::lock_guard lock(searchPathsMutex);
  return searchPaths;
}

}  // namespace

// One thread's copy of a published table, taken again only when the generation has moved.
// Taking the published pointer would lock searchPathsMutex and bump the table's count, writes
// to lines that every worker loop shares; comparing the generation only reads. Selections
// count their holds here, in memory of this thread alone. A copy that is no longer the
// thread's current one goes when its last hold does; a thread that serves no request keeps
// its current copy, and with it a replaced table, until its next one.
struct TableHold::Held {
  std::shared_ptr<const Table> table;
  std::uint64_t generation = 0;
  std::size_t holds = 0;
  bool current = true;
};

namespace {

void dropIfUnused(TableHold::Held* held) {
  if (held->holds == 0 && !held->current) delete held;
}

// The thread's current copy; the copy left current when the thread ends goes with it.
struct ThreadTable {
  TableHold::Held* held = nullptr;
  ~ThreadTable() {
    if (!held) return;
    held->current = false;
    dropIfUnused(held);
  }
};

TableHold::Held& currentTable() {
  thread_local ThreadTable mine;
  // The table is published before the generation moves, so a thread that sees the new
  // generation takes that table or a later one.
  std::uint64_t now = generation.load(std::memory_order_acquire);
  if (!mine.held || mine.held->generation != now) {
    auto* next = new TableHold::Held{publishedTable(), now};
    if (mine.held) {
      mine.held->current = false;
      dropIfUnused(mine.held);
    }
    mine.held = next;
  }
  return *mine.held;
}

Selection choose(const std::string& key) {
  TableHold::Held& held = currentTable();
  const Table& table = *held.table;
  PrefixChoice::Choice c = table.choice.choose(key);
  Selection chosen;
  if (c.index >= 0) {
    chosen.list = table.lists[static_cast<std::size_t>(c.index)].get();
    chosen.hold = TableHold(&held);
  }
  chosen.remainder = key.substr(c.end);
  return chosen;
}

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
  table->lists.reserve(settings.config.SearchPaths.size());
  std::vector<Expression> matches;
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
    table->lists.push_back(shareReleasedInBackground(std::move(list)));
    matches.push_back(std::move(match));
  }
  table->choice = PrefixChoice(std::move(matches));
  std::shared_ptr<const Table> published = std::move(table);
  {
    std::lock_guard lock(searchPathsMutex);
    searchPaths.swap(published);
  }
  generation.fetch_add(1, std::memory_order_release);
  // The replaced table is let go of here, outside the lock.
  return Error();
}

std::vector<SearchPath> publishedArchives() {
  std::shared_ptr<const Table> table = publishedTable();
  std::vector<SearchPath> archives;
  std::unordered_set<std::string_view> seen;
  for (const auto& list : table->lists) {
    for (const SearchPath& sp : *list) {
      if (sp.isArchive() && seen.insert(sp.path).second) archives.push_back(sp);
    }
  }
  return archives;
}

std::uint64_t searchPathsGeneration() { return generation.load(std::memory_order_acquire); }

std::optional<Selection> selectSearchPathNow(const http::Request& request) {
  if (searchPathsGate.isClosed()) return std::nullopt;
  return choose(lowerUtf8(cleanPath(request.path)));
}

CatalogCounts countCatalog() {
  std::shared_ptr<const Table> table = publishedTable();
  CatalogCounts counts;
  counts.searchPaths = table->lists.size();
  std::unordered_set<const MemberMap*> archives;
  for (const auto& list : table->lists) {
    for (const SearchPath& sp : *list) {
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
  if (searchPathsGate.isClosed()) co_await searchPathsGate.wait();
  co_return choose(key);
}

TableHold::TableHold(Held* held) : held(held) { ++held->holds; }

TableHold::TableHold(const TableHold& other) : held(other.held) {
  if (held) ++held->holds;
}

TableHold::TableHold(TableHold&& other) noexcept : held(other.held) { other.held = nullptr; }

TableHold& TableHold::operator=(TableHold other) noexcept {
  std::swap(held, other.held);
  return *this;
}

TableHold::~TableHold() {
  if (!held) return;
  --held->holds;
  dropIfUnused(held);
}

}  // namespace vessard

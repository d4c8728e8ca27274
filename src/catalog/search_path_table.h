// The search path table: which ordered list of locations answers a request path.
//
// Every build makes a wholly new, immutable table and publishes it at its end; the old one
// lives on while any request still holds a selection from it. While a build runs, new selections
// wait for it without blocking their thread (they are coroutines), then see the new table.
// Builds run only on the main thread and never overlap.
#pragma once

#include "platform/base/asio_prelude.h"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/search_location.h"
#include "config/config.h"
#include "platform/base/error.h"
#include "platform/http/request.h"

namespace vessard {

using SearchList = std::vector<SearchPath>;

// Keeps a published table alive for a selection. The count it keeps belongs to the thread
// that made the selection, so taking and dropping one writes nothing that other worker loops
// share: a hold must be copied and let go of on the thread that made it (each event loop runs
// on one thread, and a request never leaves its loop).
class TableHold {
 public:
  struct Held;  // one thread's copy of one published table, with its count of holds

  TableHold() = default;
  explicit TableHold(Held* held);
  TableHold(const TableHold& other);
  TableHold(TableHold&& other) noexcept;
  TableHold& operator=(TableHold other) noexcept;
  ~TableHold();

 private:
  Held* held = nullptr;
};

// What a request chose: read-only access to one entry's list (null when no entry was
// chosen), valid while the selection lives, and the rest of the cleaned, lower-cased path
// behind the matched prefix.
struct Selection {
  const SearchList* list = nullptr;
  std::string remainder;
  TableHold hold;
};

// Builds the whole table from the settings and publishes it. Returns the fatal error to report
// when a search directory cannot be opened or listed, or a Match expression does not compile.
Error scanSearchPaths(const Settings& settings);

// Every archive location of the published table, each once (by path), in table order.
std::vector<SearchPath> publishedArchives();

// How many tables have been published so far; moves on with every build. Reading it writes
// nothing shared.
std::uint64_t searchPathsGeneration();

// What the published table holds: its entries, the archives its lists name (each counted
// once, however many lists name it) and the members of those archives.
struct CatalogCounts {
  std::size_t members = 0;
  std::size_t archives = 0;
  std::size_t searchPaths = 0;
};
CatalogCounts countCatalog();

// The longest-prefix choice for the request's decoded path; waits while a build runs.
boost::asio::awaitable<Selection> findSearchPath(const http::Request& request);

// The same choice made at once, or nothing while a build runs (then co_await findSearchPath):
// the usual case costs no coroutine frame.
std::optional<Selection> selectSearchPathNow(const http::Request& request);

}  // namespace vessard

/*
 * Builds real tables from temporary directories and checks what requests then select from them,
 * what a build logs, how it fails, and that selections and rebuilds can overlap. The published
 * table belongs to the whole process, so a test that selects first runs scanSearchPaths with its
 * own settings. catalogSettings makes those settings in memory, and select drives the
 * findSearchPath coroutine from plain test code. RebuildGate is also tested alone, on an event
 * loop stepped by hand, to show when waiters park and when they resume.
 */
#include "catalog/search_path_table.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "catalog/rebuild_gate.h"
#include "config/config.h"
#include "tests/support/archive_builders.h"
#include "tests/support/recording_writer.h"
#include "tests/support/temp_files.h"

namespace vessard {
namespace {

namespace net = boost::asio;
using testing::CapturedStderr;
using testing::TempDir;

// Settings with the catalogue's part of the configuration filled in.
Settings catalogSettings(std::vector<ConfigSearchPath> paths, std::int64_t logLevel,
                         bool whiteList) {
  Settings s;
  s.config.SearchPaths = std::move(paths);
  s.config.LogLevel = logLevel;
  // One expression here is enough for a scanned directory to be listed as a loose location behind
  // its archives. Tests that pass false expect archives only, and their list sizes depend on it.
  if (whiteList) s.dirWhiteList.push_back(compileExpression("x").first);
  return s;
}

Selection select(const std::string& path) {
  Selection out;
  http::Request r;
  r.path = path;
  // The coroutine reaches r and out through the closure, a temporary that lives only to the end of
  // this statement, so it has to finish before runToCompletion returns.
  testing::runToCompletion([&]() -> net::awaitable<void> { out = co_await findSearchPath(r); }());
  return out;
}

TEST(FindSearchPath, LongestPrefixLeftmostFirst) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> matches;
    std::string path;
    int want;  // index of the chosen entry, -1 for none
    // What follows the matched prefix in the cleaned, lower-cased path: ^/ga ends at 3 in /game/x
    // and leaves me/x. Without a winner the cut is at 0, so the whole key remains.
    std::string remainder;
  } cases[] = {
      {"longer prefix wins", {"^/", "^/game/"}, "/game/maps/level1.dat", 1, "maps/level1.dat"},
      {"whatever the order", {"^/game/", "^/"}, "/game/maps/level1.dat", 0, "maps/level1.dat"},
      {"shorter where only it matches",
       {"^/", "^/game/"},
       "/other/readme.txt",
       0,
       "other/readme.txt"},
      {"equal ends: the earlier entry", {"^/data/", "^/dat./"}, "/data/x.dat", 0, "x.dat"},
      {"equal ends, other order", {"^/dat./", "^/data/"}, "/data/x.dat", 0, "x.dat"},
      {"leftmost-first alternation", {"^/(maps|maps2)"}, "/maps2/x", 0, "2/x"},
      {"leftmost-first, other order", {"^/(maps2|maps)"}, "/maps2/x", 0, "/x"},
      {"upper case in Match never matches", {"^/Game/"}, "/Game/File.DAT", -1, "/game/file.dat"},
      {"lower-cased key and remainder", {"^/game/"}, "/Game/File.DAT", 0, "file.dat"},
      {"case-insensitive expression", {"(?i)^/GAME/"}, "/Game/File.DAT", 0, "file.dat"},
      {"cleaned before matching", {"^/maps/"}, "/game/../maps/x.dat", 0, "x.dat"},
      {"no entry matches", {"^/game/"}, "/Other//X", -1, "/other/x"},
      {"empty remainder", {"^/"}, "/", 0, ""},
      {"an empty match never counts", {"", "x*"}, "/a", -1, "/a"},
      {"a match only further in does not count",
       {"maps/"},
       "/maps/level1.dat",
       -1,
       "/maps/level1.dat"},
      {"a match at the start is taken", {"maps/|/maps"}, "/maps/x", 0, "/x"},
      {"the trailing slash is cleaned away", {"^/game/"}, "/game/", -1, "/game"},
      {"a cut inside a segment", {"^/ga"}, "/game/x", 0, "me/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ConfigSearchPath> entries;
    for (std::size_t i = 0; i < c.matches.size(); ++i) {
      // Each entry gets an empty directory of its own, so its list is that one loose location and
      // the path found tells which entry won: e1 for index 1.
      entries.push_back({c.matches[i], {dir.mkdir("e" + std::to_string(i))}});
    }
    Settings cfg = catalogSettings(entries, 0, true);
    ASSERT_FALSE(scanSearchPaths(cfg));
    Selection s = select(c.path);
    EXPECT_EQ(s.remainder, c.remainder);
    if (c.want < 0) {
      EXPECT_EQ(s.list, nullptr);
    } else {
      ASSERT_NE(s.list, nullptr);
      ASSERT_EQ(s.list->size(), 1u);
      EXPECT_EQ((*s.list)[0].path, dir.path("e" + std::to_string(c.want)));
    }
  }
}

TEST(ScanSearchPaths, ListingAndOrder) {
  TempDir dir;
  dir.write("a/pak0.pak", testing::buildPak({{"x", "1"}}));
  dir.write("a/pak1.pak", testing::buildPak({{"x", "1"}, {"y", "2"}}));
  // Four bytes are too few for an archive. The scan logs this and goes on; it is not a fatal error
  // of the build.
  dir.write("a/bad.pak", "PACK");
  dir.mkdir("b");
  std::string a = dir.path("a"), b = dir.path("b");
  std::vector<ConfigSearchPath> entries = {{"^/one/", {a, b}}, {"^/two/", {a}}, {"^/none/", {}}};
  {
    SCOPED_TRACE("LogLevel 1 prints each entry after its scan messages");
    Settings cfg = catalogSettings(entries, 1, true);
    CapturedStderr log;
    ASSERT_FALSE(scanSearchPaths(cfg));
    // The bad archive is reported once although two entries search its directory, because one
    // build shares a DirCache between them. In each list pak1 stands before pak0, and the loose
    // directory follows the archives.
    EXPECT_EQ(log.text(),
              "ERROR: scan \"bad.pak\": unexpected EOF\n"
              "Search path for \"^/one/\":\n" +
                  a + "/pak1.pak (2 files)\n" + a + "/pak0.pak (1 files)\n" + a + "\n" + b +
                  "\n"
                  "--------------------\n"
                  "Search path for \"^/two/\":\n" +
                  a + "/pak1.pak (2 files)\n" + a + "/pak0.pak (1 files)\n" + a +
                  "\n"
                  "--------------------\n"
                  "Search path for \"^/none/\":\n"
                  "--------------------\n");
    Selection one = select("/one/x"), two = select("/two/x");
    ASSERT_TRUE(one.list && two.list);
    // Compares the pointers, not the contents: both lists must share one member map.
    EXPECT_EQ((*one.list)[0].files, (*two.list)[0].files) << "one scan per directory";
    Selection none = select("/none/x");
    ASSERT_NE(none.list, nullptr) << "an entry with no locations can still be chosen";
    EXPECT_TRUE(none.list->empty());
    std::vector<SearchPath> archives = publishedArchives();
    ASSERT_EQ(archives.size(), 2u) << "each archive once, however many entries hold it";
    EXPECT_EQ(archives[0].path, a + "/pak1.pak");
    EXPECT_EQ(archives[1].path, a + "/pak0.pak");
    CatalogCounts counts = countCatalog();
    EXPECT_EQ(counts.searchPaths, 3u);
    EXPECT_EQ(counts.archives, 2u) << "an archive that two lists name counts once";
    // Two members in pak1 and one in pak0. Counting per list instead of per archive would give 6.
    EXPECT_EQ(counts.members, 3u);
  }
  {
    SCOPED_TRACE("LogLevel 0 prints nothing but the scan messages");
    // The cache lasts for one build only, so this second build scans again and repeats the message
    // about bad.pak.
    Settings cfg = catalogSettings(entries, 0, true);
    CapturedStderr log;
    ASSERT_FALSE(scanSearchPaths(cfg));
    EXPECT_EQ(log.text(), "ERROR: scan \"bad.pak\": unexpected EOF\n");
  }
}

TEST(ScanSearchPaths, FatalErrors) {
  TempDir dir;
  dir.mkdir("a");
  {
    SCOPED_TRACE("a Match that does not compile, after its listing");
    // The second entry is listed before its Match is compiled, so its block is in the log although
    // the build fails. With no white list and no archives in the directory, that block has no
    // lines between its heading and the rule.
    Settings cfg = catalogSettings({{"^/", {dir.path("a")}}, {"a(", {dir.path("a")}}}, 1, false);
    CapturedStderr log;
    Error err = scanSearchPaths(cfg);
    EXPECT_EQ(err.text(), "invalid expression \"a(\": missing ): a(");
    std::string lines = log.text();
    EXPECT_NE(lines.find("Search path for \"a(\":\n--------------------\n"), std::string::npos)
        << lines;
  }
  {
    SCOPED_TRACE("a directory that has gone");
    // The directory is never created, so the build stops at scandir and returns before publishing
    // anything.
    Settings cfg = catalogSettings({{"^/", {dir.path("gone")}}}, 0, false);
    EXPECT_EQ(scanSearchPaths(cfg).text(),
              "open " + dir.path("gone") + ": No such file or directory");
  }
}

// A request keeps the list it chose, with its maps, across a rebuild that drops them.
TEST(ScanSearchPaths, SelectionOutlivesRebuild) {
  TempDir dir;
  std::string pak = dir.write("a/pak0.pak", testing::buildPak({{"old.txt", "1"}}));
  Settings cfg = catalogSettings({{"^/", {dir.path("a")}}}, 0, true);
  ASSERT_FALSE(scanSearchPaths(cfg));
  // This selection's hold keeps the first table alive. The select after the rebuild sees a new
  // generation and takes a fresh copy, but the old one stays until before is destroyed.
  Selection before = select("/old.txt");
  std::remove(pak.c_str());
  ASSERT_FALSE(scanSearchPaths(cfg));
  Selection after = select("/old.txt");
  ASSERT_TRUE(before.list && after.list);
  // The archive and the loose directory; the archive is gone from the disk by now, but its map is
  // still readable in memory.
  ASSERT_EQ(before.list->size(), 2u);
  EXPECT_EQ((*before.list)[0].files->count("old.txt"), 1u);
  EXPECT_EQ(after.list->size(), 1u) << "only the loose location is left";
}

TEST(RebuildGate, ParksWaitersUntilOpen) {
  RebuildGate gate;
  net::io_context io;
  int passed = 0;
  // A named closure, since the coroutines it returns refer to its captures and must not outlive
  // it.
  auto waiter = [&]() -> net::awaitable<void> {
    co_await gate.wait();
    ++passed;
  };
  net::co_spawn(io, waiter(), net::detached);
  io.run();
  // run() leaves the context stopped once it is out of work, and without a restart the later
  // poll() would run nothing.
  io.restart();
  EXPECT_EQ(passed, 1) << "an open gate lets through at once";

  gate.close();
  for (int i = 0; i < 3; ++i) net::co_spawn(io, waiter(), net::detached);
  // Runs only what is ready: the three waiters start and park on timers that never expire by
  // themselves, so run() would block here.
  io.poll();
  io.restart();
  EXPECT_EQ(passed, 1) << "a closed gate holds every waiter";
  // Only posts the wake-ups to the loop. The waiters resume within the run() below, which takes
  // passed from 1 to 4.
  gate.open();
  io.run();
  EXPECT_EQ(passed, 4);
}

// Selections on several event-loop threads while the main thread rebuilds: every selection
// finds a whole table, and none is lost.
TEST(ScanSearchPaths, RebuildsWhileSelecting) {
  TempDir dir;
  dir.write("a/pak0.pak", testing::buildPak({{"x", "1"}}));
  Settings cfg = catalogSettings({{"^/", {dir.path("a")}}}, 0, false);
  ASSERT_FALSE(scanSearchPaths(cfg));

  constexpr int loops = 4, perLoop = 200;
  std::vector<std::unique_ptr<net::io_context>> contexts;
  std::atomic<int> good{0};
  for (int t = 0; t < loops; ++t) {
    contexts.push_back(std::make_unique<net::io_context>(1));
    // The closure is handed over uncalled, so co_spawn keeps it alive for as long as its coroutine
    // runs.
    net::co_spawn(
        *contexts.back(),
        [&]() -> net::awaitable<void> {
          http::Request r;
          r.path = "/x";
          for (int i = 0; i < perLoop; ++i) {
            Selection s = co_await findSearchPath(r);
            // Without a white list the only location is the archive, so files is not null here.
            // The count is atomic because four threads add to it.
            if (s.list && s.list->size() == 1 && (*s.list)[0].files->count("x")) ++good;
          }
        },
        net::detached);
  }
  std::vector<std::thread> threads;
  // One thread per context, as the gate needs handlers run one at a time and a hold must be
  // dropped on the thread that took it. run() returns once its coroutine has made all 200
  // selections; a parked wait counts as work and keeps it going.
  for (auto& io : contexts) threads.emplace_back([&io] { io->run(); });
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(scanSearchPaths(cfg));
  for (auto& t : threads) t.join();
  // 800 in all. A waiter that was never woken would leave join() hanging rather than lower this
  // count.
  EXPECT_EQ(good.load(), loops * perLoop);
}

}  // namespace
}  // namespace vessard

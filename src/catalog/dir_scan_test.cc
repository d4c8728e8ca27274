/*
 * Tests the directory scan from its parts up: reading the number in a name, comparing two names,
 * then whole scans of temporary directories. The scans check the order of the locations, the exact
 * log lines, what the cache keeps and the fatal errors. Log text is compared as a whole, so a line
 * too many or in another order fails as well.
 */
#include "catalog/dir_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/config.h"
#include "tests/support/archive_builders.h"
#include "tests/support/temp_files.h"

namespace vessard {
namespace {

using testing::CapturedStderr;
using testing::TempDir;

// Settings without a directory white list, and with one in use.
const Settings noWhiteList;
// scandir asks only whether the list is empty, so any expression serves; this one is never matched
// against a name here.
Settings withWhiteList() {
  Settings s;
  s.dirWhiteList.push_back(compileExpression("\\.txt$").first);
  return s;
}

// The two 19-digit cases sit on either side of the limit. Before the last digit the value is
// 922337203685477580 in both. For a 7, (max - 7) / 10 is the same number and the digit is taken;
// for an 8, (max - 8) / 10 is one less, so the run is refused. A refused run gives 0 and false,
// never a cut-off number.
TEST(Atoi, FirstRun) {
  struct Case {
    std::string text;
    std::int64_t number;
    bool found;
  } cases[] = {
      {"pak10.pak", 10, true},
      {"pak007.pak", 7, true},
      {"a1b22", 1, true},
      {"pakx.pak", 0, false},
      {"", 0, false},
      {"pak9223372036854775807.pak", 9223372036854775807, true},
      {"pak9223372036854775808.pak", 0, false},
      {"pak99999999999999999999999.pak", 0, false},
      {"pak\xD9\xA3.pak", 0, false},   // U+0663 ARABIC-INDIC DIGIT THREE alone
      {"pak1\xD9\xA3.pak", 0, false},  // a run holding a non-ASCII digit
      {"pak\xC2\xB2"
       "5.pak",
       5, true},               // U+00B2 is no digit below U+0100
      {"pak-3.pak", 3, true},  // no sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [n, found] = atoi(c.text);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(n, c.number);
  }
}

// pak1.pak and pak01.pak both read as 1, so neither comes before the other and both directions are
// false. In a scan the stable sort then leaves such a pair in the order the directory listed them.
TEST(ArchivePriority, Pairs) {
  struct Case {
    const char* x;
    const char* y;
    bool want;
  } cases[] = {
      {"pak10.pak", "pak2.pak", true},  {"pak2.pak", "pak10.pak", false},
      {"pakx.pak", "pak2.pak", true},  // no number: byte order, x > 2
      {"pak.pak", "pak2.pak", false},   {"maps.pkz", "pak0.pak", true},
      {"pak0.pak", "maps.pkz", false},  {"Zz.pkz", "maps.pkz", true},
      {"PAK3.PAK", "pak2.pak", true},   {"pak1.pak", "pak01.pak", false},
      {"pak01.pak", "pak1.pak", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " vs " + c.y);
    EXPECT_EQ(archiveComesBefore(c.x, c.y), c.want);
  }
}

std::vector<std::string> paths(const std::vector<SearchPath>& list) {
  std::vector<std::string> out;
  for (const SearchPath& sp : list) out.push_back(sp.path);
  return out;
}

// Names not beginning with "pak" come first in descending byte order, so ".pak" is the last of
// them; the numbered ones follow as 10, 2, 1, 0. The name ending in U+212A counts as a .pak file
// because that character lower-cases to k.
TEST(Scandir, PriorityOrderAndCandidates) {
  TempDir dir;
  std::string pak = testing::buildPak({{"x", "1"}});
  std::string pkz = testing::buildZip({{"x", "1"}});
  for (const char* n :
       {"pak0.pak", "PAK1.PAK", "pak10.pak", "pak2.pak", "aa.pak", "x.pa\xE2\x84\xAA", ".pak"}) {
    dir.write(n, pak);
  }
  for (const char* n : {"maps.pkz", "Zz.pkz"}) dir.write(n, pkz);
  // These hold the bytes of a good archive, so it is their names alone that keep them out.
  for (const char* n : {"x.pak.bak", "pak", "readme.txt"}) dir.write(n, pak);

  DirCache cache;
  CapturedStderr log;
  auto [list, err] = scandir(noWhiteList, dir.path(), cache);
  EXPECT_EQ(log.text(), "");
  ASSERT_FALSE(err) << err.text();
  std::vector<std::string> want = {
      dir.path("Zz.pkz"),  dir.path("x.pa\xE2\x84\xAA"), dir.path("maps.pkz"), dir.path("aa.pak"),
      dir.path(".pak"),    dir.path("pak10.pak"),        dir.path("pak2.pak"), dir.path("PAK1.PAK"),
      dir.path("pak0.pak")};
  EXPECT_EQ(paths(list), want);
  for (const SearchPath& sp : list) {
    EXPECT_EQ(sp.files->size(), 1u) << sp.path;
    struct stat st;
    ASSERT_EQ(::stat(sp.path.c_str(), &st), 0);
    // Device and inode tie the location to the file that was opened for indexing, not just to its
    // path.
    EXPECT_EQ(sp.identity, (FileIdentity{st.st_dev, st.st_ino})) << "the file indexed";
  }
}

// A candidate that cannot be indexed is logged and passed over, and the scan itself still
// succeeds. The log lines come in priority order, which for these names is descending byte order:
// pipe, maps, fifo, broken.pkz, broken.pak.
TEST(Scandir, ErrorsWarningsAndLooseLocation) {
  TempDir dir;
  // A directory with an archive's name is still a candidate, since scandir looks at names only; it
  // opens but fails when read.
  dir.mkdir("bad/maps.pak");
  // Four bytes are too few for the 12-byte PAK header, so the error is the early end and not the
  // wrong identifier.
  dir.write("bad/broken.pak", "PACX");
  dir.write("bad/broken.pkz", "not a zip");
  // FIFOs without a writer: opening one to read would wait for ever.
  ASSERT_EQ(::mkfifo(dir.path("bad/pipe.pak").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(dir.path("bad/fifo.pkz").c_str(), 0644), 0);
  dir.mkdir("empty");

  {
    SCOPED_TRACE("white list empty, every candidate failing");
    DirCache cache;
    CapturedStderr log;
    auto [list, err] = scandir(noWhiteList, dir.path("bad"), cache);
    std::string lines = log.text();
    ASSERT_FALSE(err);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(lines,
              "ERROR: scan \"pipe.pak\": not a regular file\n"
              "ERROR: scan \"maps.pak\": read " +
                  dir.path("bad/maps.pak") +
                  ": Is a directory\n"
                  "ERROR: scan \"fifo.pkz\": not a regular file\n"
                  "ERROR: scan \"broken.pkz\": zip: not a valid zip file\n"
                  "ERROR: scan \"broken.pak\": unexpected EOF\n"
                  "WARNING: directory \"" +
                  dir.path("bad") + "\" ignored due to empty DirWhiteList\n");
  }
  {
    SCOPED_TRACE("white list in use: the loose location comes last, no warning");
    DirCache cache;
    CapturedStderr log;
    // The trailing slash shows that the loose location keeps the configured string unchanged.
    std::string written = dir.path("empty") + "/";
    auto [list, err] = scandir(withWhiteList(), written, cache);
    EXPECT_EQ(log.text(), "");
    ASSERT_FALSE(err);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, written) << "the directory string as written";
    EXPECT_FALSE(list[0].isArchive());
  }
}

// The cache key is the directory string as given, so "d/" and "d" are scanned separately although
// they name one directory. Of the three calls the second is a cache hit, which is why the error
// for b.pak is logged twice and not three times.
TEST(Scandir, CacheAndJoinedPaths) {
  TempDir dir;
  dir.write("d/a.pak", testing::buildPak({{"x", "1"}}));
  dir.write("d/b.pak", "bad");
  DirCache cache;
  CapturedStderr log;
  auto [first, err1] = scandir(noWhiteList, dir.path("d") + "/", cache);
  auto [again, err2] = scandir(noWhiteList, dir.path("d") + "/", cache);
  auto [other, err3] = scandir(noWhiteList, dir.path("d"), cache);
  std::string lines = log.text();
  ASSERT_FALSE(err1 || err2 || err3);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].path, dir.path("d/a.pak")) << "no doubled slash";
  ASSERT_EQ(again.size(), 1u);
  // This compares pointers: the cached list shares the map and does not hold a copy of it.
  EXPECT_EQ(again[0].files, first[0].files) << "the same map from the cache";
  ASSERT_EQ(other.size(), 1u);
  EXPECT_NE(other[0].files, first[0].files) << "another spelling is another directory";
  EXPECT_EQ(lines,
            "ERROR: scan \"b.pak\": unexpected EOF\n"
            "ERROR: scan \"b.pak\": unexpected EOF\n");
}

// The operation in the message tells which step failed. A missing or empty name fails at open,
// while a regular file or a FIFO opens and is then refused as a directory.
TEST(Scandir, FatalDirectoryErrors) {
  TempDir dir;
  std::string file = dir.write("file", "x");
  std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string dir;
    std::string want;
  } cases[] = {
      {dir.path("missing"), "open " + dir.path("missing") + ": No such file or directory"},
      {file, "readdirent " + file + ": Not a directory"},
      {fifo, "readdirent " + fifo + ": Not a directory"},  // at once, no writer awaited
      {"", "open : No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    DirCache cache;
    auto [list, err] = scandir(noWhiteList, c.dir, cache);
    EXPECT_EQ(err.text(), c.want);
    EXPECT_TRUE(list.empty());
    // A failure leaves nothing in the cache, so a later call with the same string would try the
    // directory again.
    EXPECT_TRUE(cache.empty());
  }
}

}  // namespace
}  // namespace vessard

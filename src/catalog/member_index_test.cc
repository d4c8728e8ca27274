/*
 * Tests the member index from its small rules up: name normalisation, ZIP times and directory
 * entries, then whole archives through scanpak and scanzip. The test helpers build archives that
 * mix good entries with broken, oversize and duplicate ones; the last test has other programs
 * write them instead. Offsets are proved by cutting the stored bytes out of the archive where the
 * index says they lie. The time test changes the time zone of the whole process, so tests that run
 * after it must not depend on local time.
 */
#include "catalog/member_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <tuple>

#include "catalog/pak/reader.h"
#include "platform/base/file.h"
#include "tests/support/archive_builders.h"
#include "tests/support/temp_files.h"
#include "tests/support/zlib_codec.h"

namespace vessard {
namespace {

// The entry under name; a test failure, and an empty entry, when there is none.
const PakFileEntry& entryOf(const MemberMap& map, std::string_view name) {
  // Static, because a reference to it is returned and must outlive the call.
  static const PakFileEntry none{};
  auto it = map.find(name);
  if (it == map.end()) {
    ADD_FAILURE() << "no member " << name;
    return none;
  }
  return it->entry;
}

using testing::buildPak;
using testing::buildZip;
using testing::CapturedStderr;
using testing::TempDir;
using testing::ZipMember;

// In "a/../../b" the first ".." removes "a", the second finds nothing to remove, and "b" is left.
// "...x" and ".x" are ordinary names, as only a whole element of one or two dots is special. A
// lone 0xE9 byte is not valid UTF-8 and becomes U+FFFD, so a key can be longer than the stored
// name.
TEST(NormalizeName, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Maps\\Start.BSP", "maps/start.bsp"},
      {"maps/start.bsp", "maps/start.bsp"},
      {"", ""},
      {"/", ""},
      {".", ""},
      {"../..", ""},
      {"a/../../b", "b"},
      {"a//b/./c/", "a/b/c"},
      {"/abs/x", "abs/x"},
      {"...x/.x", "...x/.x"},
      {"a\\..\\b", "b"},
      {"\xE9t\xE9.txt", "\xEF\xBF\xBDt\xEF\xBF\xBD.txt"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ
      {"KELVIN\xE2\x84\xAA", "kelvink"},           // U+212A lower-cases to k
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeName(c.in), c.want);
  }
}

// Five entries give three keys: the two spellings of maps/start.bsp fall together, as do "" and
// "./". The later entry wins each time. Bodies follow the 12-byte header in order, so "second!"
// starts after "first" at 12 + 5 = 17, and "e2" at 12 + 5 + 7 + 2 = 26.
TEST(ScanPak, MapsAndErrors) {
  TempDir dir;
  std::string path = dir.write("a.pak", buildPak({{"Maps\\Start.BSP", "first"},
                                                  {"maps/start.bsp", "second!"},
                                                  {"", "e1"},
                                                  {"./", "e2"},
                                                  {"docs/readme.txt", "r"}}));
  auto [sp, err] = scanpak(path);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(sp.path, path);
  ASSERT_TRUE(sp.isArchive());
  EXPECT_EQ(sp.files->size(), 3u);
  const PakFileEntry& start = entryOf(*sp.files, "maps/start.bsp");
  EXPECT_EQ(start.offset, 12 + 5);
  EXPECT_EQ(start.size, 7u);
  // A PAK directory gives just a name, an offset and a size, so the fields that ZIP entries fill
  // must stay zero.
  EXPECT_EQ(start.filecrc | start.filelen | start.mtime | start.method, 0u);
  EXPECT_EQ(entryOf(*sp.files, "").offset, 12 + 5 + 7 + 2) << "the last empty key wins";

  auto [empty, emptyErr] = scanpak(dir.write("empty.pak", buildPak({})));
  ASSERT_FALSE(emptyErr);
  ASSERT_TRUE(empty.isArchive());
  EXPECT_TRUE(empty.files->empty());

  // The eight zero bytes complete the 12-byte header, so reading gets as far as the identifier
  // check.
  EXPECT_TRUE(scanpak(dir.write("bad.pak", "PACX" + std::string(8, '\0'))).second ==
              pak::errBadIdent);
  EXPECT_EQ(scanpak(dir.path("none.pak")).second.text(),
            "open " + dir.path("none.pak") + ": No such file or directory");
}

TEST(ZipModificationTime, Records) {
  // A local time zone must not enter anywhere.
  setenv("TZ", "America/New_York", 1);
  // Makes the C library take up the new zone now. Nothing sets it back, which is why RealWriters
  // gives its commands a TZ of their own.
  tzset();
  using testing::extendedTimestamp;
  using testing::extraRecord;
  using testing::ntfsTimes;
  using testing::unixExtra;
  // 2001-01-01 00:00:00 UTC in 100 ns ticks, plus one tick less than a second: the division must
  // drop the fraction and not round up.
  const std::uint64_t ntfs2001 = (978307200ull + 11644473600ull) * 10000000ull + 9999999;
  // The modification time is the second little-endian 32-bit number, so byte 4 is its lowest byte.
  std::string olderUnix(8, '\0');
  olderUnix[4] = 0x10;  // 16 seconds
  // Date 0x5021 splits into year 1980 + 40, month 1, day 1, and time 0x6000 into hour 12. With all
  // fields zero, month 0 is December 1979 and day 0 the day before its first, 30 November. In the
  // roll-over case month 13 of 2020 is January 2021; day 0 takes a day off, hour 24 adds it back,
  // minute 60 adds 3600 and the seconds field 31 adds 62. Where a record is unusable, the expected
  // value is that of the DOS fields beside it.
  struct Case {
    const char* name;
    std::string extra;
    std::uint16_t date, time;
    std::int64_t want;
  } cases[] = {
      {"DOS 2020-01-01 12:00:00 in UTC", "", 0x5021, 0x6000, 1577880000},
      {"all-zero DOS is 1979-11-30", "", 0, 0, 312768000},
      {"DOS roll-over: month 13, day 0, hour 24, minute 60", "",
       std::uint16_t((40 << 9) | (13 << 5) | 0), std::uint16_t((24 << 11) | (60 << 5) | 31),
       1609459200 - 86400 + 86400 + 3600 + 62},
      {"extended timestamp wins over DOS", extendedTimestamp(1234567890), 0x5021, 0x6000,
       1234567890},
      {"extended timestamp without the mtime bit", extraRecord(0x5455, "\x02\x01\x02\x03\x04"),
       0x5021, 0x6000, 1577880000},
      {"extended timestamp too short", extraRecord(0x5455, std::string("\x01\x01\x02\x03", 4)),
       0x5021, 0x6000, 1577880000},
      {"NTFS after extended timestamp wins", extendedTimestamp(5) + ntfsTimes(ntfs2001), 0, 0,
       978307200},
      {"Unix field takes bytes 4 to 7", unixExtra(1, 777), 0, 0, 777},
      {"older Info-ZIP Unix field", extraRecord(0x5855, olderUnix), 0, 0, 16},
      {"unknown records are passed over", extraRecord(0x7875, "abc") + extendedTimestamp(9), 0, 0,
       9},
      {"a record longer than what remains ends the walk",
       extendedTimestamp(9).substr(0, 4) + "\x01", 0x5021, 0x6000, 1577880000},
      {"NTFS attribute of the wrong size",
       extraRecord(0x000A, std::string(4, '\0') + extraRecord(1, std::string(16, '\x01'))), 0, 0,
       312768000},
      {"NTFS before 1970 wraps in the low 32 bits", ntfsTimes(0), 0, 0, -11644473600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zipModificationTime(c.extra, c.date, c.time), c.want);
  }
}

// The host system is the high byte of the creator version, hence the shifts by 8. It decides which
// attribute bits count: the Unix mode in the upper 16 bits, or the DOS bit 0x10. The trailing
// slash is looked at first, so it wins even over the mode of a regular file.
TEST(ZipDirectoryTest, Cases) {
  struct Case {
    const char* name;
    std::string entryName;
    std::uint16_t madeBy;
    std::uint32_t attrs;
    bool want;
  } cases[] = {
      {"trailing slash", "docs/", testing::madeByUnix, testing::unixRegularFile, true},
      {"unix directory mode", "docs", testing::madeByUnix, testing::unixDirectory, true},
      {"unix regular file", "docs", testing::madeByUnix, testing::unixRegularFile, false},
      {"OS X directory mode", "d", 19 << 8, testing::unixDirectory, true},
      {"DOS directory bit", "d", testing::madeByDos, 0x10, true},
      {"NTFS directory bit", "d", 11 << 8, 0x10, true},
      {"VFAT directory bit", "d", 14 << 8, 0x10, true},
      {"DOS without the bit", "d", testing::madeByDos, 0x20, false},
      {"unix host ignores the DOS bit", "d", testing::madeByUnix, 0x10, false},
      {"other host ignores both", "d", 10 << 8, testing::unixDirectory | 0x10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zip::Entry e;
    e.Name = c.entryName;
    e.CreatorVersion = c.madeBy;
    e.ExternalAttrs = c.attrs;
    EXPECT_EQ(isZipDirectory(e), c.want);
  }
}

// Of eleven entries three keys remain: a.bin, lzma.bin and docs/read.me. The log shows the order
// of the checks in scanzip. An unreadable local header is reported first, even for a directory;
// then directories are dropped silently, even oversize ones; then oversize files are reported.
TEST(ScanZip, EntriesLogLinesAndValues) {
  TempDir dir;
  ZipMember stored("Docs/Read.ME", "hello");
  stored.dosDate = 0x5021;
  stored.dosTime = 0x6000;
  ZipMember deflated("a.bin", "raw deflate bytes");
  deflated.method = 8;
  // Neither this checksum nor the size of 1000 fits the body. The index copies both from the
  // central directory without checking them.
  deflated.crc = 0xCAFEBABE;
  deflated.uncompressedSize = 1000;
  deflated.centralExtra = testing::extendedTimestamp(42);
  // These nine bytes lie between the local name and the body, so an offset that left them out
  // would miss the stored bytes.
  deflated.localExtra = std::string(9, 'x');
  ZipMember method14("lzma.bin", "zz");
  // A method other than stored or deflated is indexed like the rest; scanzip does not judge
  // whether it can be unpacked.
  method14.method = 14;
  ZipMember slashDir("docs/", "");
  ZipMember unixDir("sub", "");
  unixDir.externalAttrs = testing::unixDirectory;
  ZipMember brokenDir("broken/", "");
  brokenDir.breakLocalSignature = true;
  ZipMember broken("broken.txt", "b");
  broken.breakLocalSignature = true;
  ZipMember oversize("big.iso", "x");
  // The 32-bit fields decide: the entry is skipped as oversize although its ZIP64 record gives
  // both sizes as 1.
  oversize.compressedSize = 0xFFFFFFFF;
  oversize.uncompressedSize = 0xFFFFFFFF;
  oversize.centralExtra = testing::zip64Extra({1, 1});
  ZipMember oversizeDir("bigdir/", "");
  oversizeDir.uncompressedSize = 0xFFFFFFFF;
  ZipMember past("past.txt", "p");
  // An offset of 1 GiB lies far beyond the end of this small archive, so reading the local header
  // there yields "EOF".
  past.headerOffsetField = 1u << 30;
  // Normalises to docs/read.me, the key of the first member, and replaces it as the later entry.
  ZipMember upper("DOCS/READ.ME", "later");

  std::string bytes = buildZip({stored, deflated, method14, slashDir, unixDir, brokenDir, broken,
                                oversize, oversizeDir, past, upper});
  std::string path = dir.write("x.pkz", bytes);
  CapturedStderr log;
  auto [sp, err] = scanzip(path);
  std::string lines = log.text();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(lines,
            "zip: not a valid zip file\n"
            "zip: not a valid zip file\n"
            "WARNING: skipping oversize file \"big.iso\" in \"" +
                path +
                "\"\n"
                "EOF\n");
  ASSERT_TRUE(sp.isArchive());
  EXPECT_EQ(sp.files->size(), 3u);

  const PakFileEntry& d = entryOf(*sp.files, "a.bin");
  EXPECT_EQ(bytes.substr(std::size_t(d.offset), d.size), "raw deflate bytes");
  EXPECT_EQ(d.filecrc, 0xCAFEBABEu);
  EXPECT_EQ(d.filelen, 1000u);
  EXPECT_EQ(d.mtime, 42u);
  EXPECT_EQ(d.method, 8);
  EXPECT_EQ(entryOf(*sp.files, "lzma.bin").method, 14);

  const PakFileEntry& readme = entryOf(*sp.files, "docs/read.me");
  EXPECT_EQ(bytes.substr(std::size_t(readme.offset), readme.size), "later")
      << "the later of two names differing in case";
  // The time of all-zero DOS fields, 1979-11-30. The first member's date in 2020 went with it, so
  // the entry is replaced as a whole.
  EXPECT_EQ(readme.mtime, 312768000u);

  EXPECT_TRUE(scanzip(dir.write("pak.pkz", buildPak({{"a", "b"}}))).second == zip::errFormat);
  // The record that ends a ZIP file takes at least 22 bytes, so 21 cannot hold one.
  EXPECT_TRUE(scanzip(dir.write("short.pkz", std::string(21, 'P'))).second == zip::errFormat);
}

// Archives written by independent writers; every member's stored bytes must lead back to
// the source file, and every time to the source file's modification time.
TEST(ScanZip, RealWriters) {
  // An even second, so the two-second steps of MS-DOS time can hold it exactly.
  const std::int64_t mtime = 1600000000;
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + " of the readme\n";
  std::string data(3000, '\0');
  // 7 and 256 have no common factor, so the data runs through all 256 byte values, NUL and line
  // breaks included.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + 3);

  struct Writer {
    const char* name;
    const char* command;  // run in the source directory; writes ../a.pkz
    bool exactTime;       // false: MS-DOS fields only (2-second steps, UTC here)
  } writers[] = {
      {"python zipfile stored",
       "python3 -c \"import zipfile; z = zipfile.ZipFile('../a.pkz', 'w'); "
       "[z.write(n) for n in ('Readme.TXT', 'sub', 'sub/Data.bin')]\"",
       false},
      {"python zipfile deflated",
       "python3 -c \"import zipfile; z = zipfile.ZipFile('../a.pkz', 'w', "
       "zipfile.ZIP_DEFLATED); [z.write(n) for n in ('Readme.TXT', 'sub', 'sub/Data.bin')]\"",
       false},
      {"Info-ZIP zip", "zip -q -r ../a.pkz Readme.TXT sub", true},
      {"Info-ZIP zip -X", "zip -q -X -r ../a.pkz Readme.TXT sub", false},
      {"bsdtar", "bsdtar --format zip -cf ../a.pkz Readme.TXT sub", true},
      {"7zz", "7zz a -tzip ../a.pkz Readme.TXT sub > /dev/null", true},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    // A new directory for each writer, since they share the name a.pkz and some add to an archive
    // that already exists.
    TempDir dir;
    std::string readme = dir.write("src/Readme.TXT", text);
    std::string bin = dir.write("src/sub/Data.bin", data);
    struct utimbuf times = {mtime, mtime};
    ASSERT_EQ(utime(readme.c_str(), &times), 0);
    ASSERT_EQ(utime(bin.c_str(), &times), 0);
    // Writers store MS-DOS times in local time while the index reads them as UTC, so the two agree
    // only when the writer runs in UTC.
    std::string cmd = "cd '" + dir.path("src") + "' && TZ=UTC " + w.command;
    // A writer that is not installed makes the command fail, and the test with it.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    std::string archive = dir.path("a.pkz");
    auto [bytes, readErr] = readWholeFile(archive);
    ASSERT_FALSE(readErr) << readErr.text();
    auto [sp, err] = scanzip(archive);
    ASSERT_FALSE(err) << err.text();
    ASSERT_EQ(sp.files->size(), 2u) << "the directory entry is left out";
    for (auto [key, content] : {std::pair{"readme.txt", &text}, std::pair{"sub/data.bin", &data}}) {
      SCOPED_TRACE(key);
      auto it = sp.files->find(std::string(key));
      ASSERT_NE(it, sp.files->end());
      const PakFileEntry& e = it->entry;
      std::string stored = bytes.substr(std::size_t(e.offset), e.size);
      std::string plain = stored;
      // Method 8 is raw deflate, without a zlib header; otherwise the body must be stored as it
      // is, method 0.
      if (e.method == 8) {
        bool ended;
        std::tie(plain, ended) = testing::rawInflate(stored, e.filelen);
        EXPECT_TRUE(ended);
      } else {
        EXPECT_EQ(e.method, 0);
      }
      EXPECT_EQ(plain, *content);
      EXPECT_EQ(e.filelen, content->size());
      EXPECT_EQ(e.filecrc, testing::crc32(*content));
      if (w.exactTime) {
        EXPECT_EQ(e.mtime, std::uint32_t(mtime));
      } else {
        EXPECT_LE(std::int64_t(e.mtime), mtime);
        EXPECT_GE(std::int64_t(e.mtime), mtime - 2);
      }
    }
  }
}

}  // namespace
}  // namespace vessard

/*
 * Tests the PAK directory reader on archives built in memory, then on real files. The in-memory
 * cases pin which check fails first, the exact limits on either side, and how a cut directory is
 * reported; others cover name bytes, the size argument and a failing source. The last test goes
 * through OpenReader, to see that records survive Close and that errors from the file system keep
 * their text.
 */
#include "catalog/pak/reader.h"

#include <gtest/gtest.h>

#include "tests/support/archive_builders.h"
#include "tests/support/temp_files.h"

namespace vessard::pak {
namespace {

using testing::buildPak;
using testing::pakEntry;
using testing::pakHeader;
using testing::TempDir;

// A directory of n entries named f0, f1, ... with empty data at offset 0.
std::string entries(std::uint32_t n) {
  std::string out;
  for (std::uint32_t i = 0; i < n; ++i) out += pakEntry("f" + std::to_string(i), 0, 0);
  return out;
}

// Each case is a whole archive with the error and member count it must give. Several break two
// rules at once, or sit one step either side of a limit, so moving or loosening a check in init
// shows up here. For example, dirofs 0x7FFFFFFF - 64 with dirlen 64 just passes the offset check
// and fails later with errEOF, as nothing lies there, while one more gives errBadDirOfs. A cut on
// an entry boundary gives errEOF, a cut inside an entry errUnexpectedEOF: 12 + 54 bytes end 10
// short of the 76 needed.
TEST(PakReader, ChecksInOrder) {
  std::string one = pakEntry("a", 0, 0);
  struct Case {
    const char* name;
    std::string bytes;
    Error want;
    std::size_t members;
  } cases[] = {
      {"empty file", "", errEOF, 0},
      {"one byte", "P", errUnexpectedEOF, 0},
      {"eleven bytes", pakHeader(0, 0).substr(0, 11), errUnexpectedEOF, 0},
      {"empty archive", pakHeader(0, 0), Error(), 0},
      {"dirlen 0, dirofs far past the end", pakHeader(0x7FFFFFFF, 0), Error(), 0},
      {"bad ident before bad dirlen", pakHeader(12, 65, "PACX"), errBadIdent, 0},
      {"bad dirlen", pakHeader(12, 65), errBadDirLen, 0},
      {"44096 entries pass the count", pakHeader(12, 44096 * 64) + entries(44096), Error(), 44096},
      {"one entry more", pakHeader(12, 44097 * 64) + entries(44097), errTooManyFiles, 0},
      {"dirofs at the limit", pakHeader(0x7FFFFFFF - 64, 64), errEOF, 0},
      {"dirofs one past the limit", pakHeader(0x7FFFFFFF - 63, 64), errBadDirOfs, 0},
      {"filelen too large", pakHeader(12, 64) + pakEntry("a", 0, 0x80000000), errBadFileLen, 0},
      {"filelen at the limit", pakHeader(12, 64) + pakEntry("a", 0, 0x7FFFFFFF), Error(), 1},
      {"filepos pushes the end past the limit", pakHeader(12, 64) + pakEntry("a", 1, 0x7FFFFFFF),
       errBadFilePos, 0},
      {"directory starts at the end", pakHeader(12, 64), errEOF, 0},
      {"directory ends 10 bytes past the end", pakHeader(12, 64) + one.substr(0, 54),
       errUnexpectedEOF, 0},
      {"one entry more than the file holds", pakHeader(12, 128) + one, errEOF, 0},
      {"third entry bad", pakHeader(12, 192) + one + one + pakEntry("c", 0, 0x80000000),
       errBadFileLen, 0},
      {"bad entry before the cut", pakHeader(12, 128) + pakEntry("c", 0, 0x80000000), errBadFileLen,
       0},
      {"member data past the end is not checked", pakHeader(12, 64) + pakEntry("a", 5000, 10),
       Error(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r;
    Error err = r.init(BytesReaderAt(c.bytes), std::int64_t(c.bytes.size()));
    EXPECT_TRUE(err == c.want) << "got \"" << err.text() << "\" want \"" << c.want.text() << "\"";
    // Failures expect 0 even when good entries came before the bad one, since init fills File only
    // after the last entry passes.
    EXPECT_EQ(r.File.size(), c.members);
  }
}

TEST(PakReader, NamesAndOrder) {
  // Fills the name field with no zero byte, so the reader must stop at 56 and not run on into
  // Filepos.
  std::string name56(56, 'n');
  // The explicit lengths 5 and 4 keep the bytes after the embedded zero, which a plain C string
  // would drop; the reader must ignore them.
  std::string bytes =
      pakHeader(12, 5 * 64) + pakEntry(name56, 1, 2) + pakEntry(std::string("ab\0cd", 5), 3, 4) +
      pakEntry(std::string("\0xyz", 4), 5, 6) + pakEntry("dup", 7, 8) + pakEntry("dup", 9, 10);
  Reader r;
  ASSERT_FALSE(r.init(BytesReaderAt(bytes), std::int64_t(bytes.size())));
  struct Want {
    std::string name;
    std::uint32_t pos, len;
  } want[] = {{name56, 1, 2}, {"ab", 3, 4}, {"", 5, 6}, {"dup", 7, 8}, {"dup", 9, 10}};
  ASSERT_EQ(r.File.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.File[i].Name, want[i].name);
    EXPECT_EQ(r.File[i].Filepos, want[i].pos);
    EXPECT_EQ(r.File[i].Filelen, want[i].len);
  }
}

// The reader reads only the size it was given, even if the source holds more.
TEST(PakReader, ReadsOnlyTheGivenSize) {
  std::string bytes = pakHeader(12, 64) + pakEntry("a", 0, 0);
  Reader r;
  // The source holds 76 bytes. Size 12 leaves none of the directory, so errEOF; size 40 leaves 28
  // bytes, part of one entry, so errUnexpectedEOF.
  EXPECT_TRUE(r.init(BytesReaderAt(bytes), 12) == errEOF);
  EXPECT_TRUE(r.init(BytesReaderAt(bytes), 40) == errUnexpectedEOF);
}

class FailingSource : public ReaderAt {
 public:
  std::pair<std::size_t, Error> readAt(void*, std::size_t, std::int64_t) const override {
    return {0, err};
  }
  Error err = Error::make("read x.pak: Input/output error");
};

TEST(PakReader, SystemReadErrorPassesThrough) {
  FailingSource src;
  Reader r;
  // The size must be above 0, or init would report errEOF without asking the source at all.
  EXPECT_TRUE(r.init(src, 100) == src.err);
}

TEST(PakReader, OpenReaderAndClose) {
  TempDir tmp;
  const std::string& dir = tmp.path();
  std::string good = tmp.write("good.pak", buildPak({{"maps/a.bsp", "AAAA"}, {"b", "BB"}}));
  // Longer than the 12-byte header, so the ident check is reached rather than a short read.
  std::string bad = tmp.write("bad.pak", "PACX and more bytes");

  auto [rc, err] = OpenReader(good);
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(rc.File.size(), 2u);
  EXPECT_EQ(rc.File[0].Name, "maps/a.bsp");
  // Data starts right after the header, and the first member's 4 bytes put the second at 16.
  EXPECT_EQ(rc.File[0].Filepos, 12u);
  EXPECT_EQ(rc.File[1].Filepos, 16u);
  EXPECT_EQ(rc.File[1].Filelen, 2u);
  EXPECT_FALSE(rc.Close());
  // The first Close detached the file, so a second one has nothing to close.
  EXPECT_TRUE(rc.Close() == errInvalidArgument);
  EXPECT_EQ(rc.File.size(), 2u) << "records outlive Close";

  EXPECT_TRUE(OpenReader(bad).second == errBadIdent);
  auto [none, missingErr] = OpenReader(dir + "/missing.pak");
  EXPECT_EQ(missingErr.text(), "open " + dir + "/missing.pak: No such file or directory");
  // A failed open hands back a ReadCloser with no file attached.
  EXPECT_TRUE(none.Close() == errInvalidArgument);
  // A directory gets past the open, so the error names the read instead.
  auto [d, dirErr] = OpenReader(dir);
  EXPECT_EQ(dirErr.text(), "read " + dir + ": Is a directory");
}

}  // namespace
}  // namespace vessard::pak

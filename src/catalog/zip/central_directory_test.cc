/*
 * Builds ZIP archives in memory, bends chosen fields, and checks what readDirectory and
 * findBodyOffsets make of them. Member and option structs go through buildZip to a byte string,
 * read turns that into a Directory, and the entries are then compared or passed on to
 * findBodyOffsets. The same string must serve both steps, because header offsets only have meaning
 * within it. Damage to the directory comes back as one error for the whole archive, while a bad
 * local header fails just its own entry.
 */
#include "catalog/zip/central_directory.h"

#include <gtest/gtest.h>

#include "platform/base/little_endian.h"
#include "tests/support/archive_builders.h"

namespace vessard::zip {
namespace {

using testing::buildZip;
using testing::ZipMember;
using testing::ZipOptions;

// The temporary reader lasts until readDirectory returns, which is enough: names and extra fields
// are views into the returned Directory's own bytes.
std::pair<Directory, Error> read(const std::string& bytes) {
  return readDirectory(BytesReaderAt(bytes), std::int64_t(bytes.size()));
}

// Options changed by f from the defaults.
template <typename F>
ZipOptions with(F f) {
  ZipOptions o;
  f(o);
  return o;
}

std::string threeMembers(const ZipOptions& options = {}) {
  return buildZip({{"a.txt", "alpha"}, {"dir/", ""}, {"b.bin", "beta!"}}, options);
}

TEST(ZipDirectory, ReadsRecords) {
  ZipMember m("maps/x.bsp", "xyz");
  m.method = 8;
  m.dosTime = 0x6000;
  m.dosDate = 0x5021;
  m.centralExtra = testing::extendedTimestamp(7);
  // The data is 3 bytes long, so this checksum and the size of 99 show that fields are handed back
  // as stored, not checked against the contents.
  m.crc = 0x12345678;
  m.uncompressedSize = 99;
  m.externalAttrs = 0x81A40000;
  // The 5-byte comment puts the end record 27 bytes before the end of the file, so the backward
  // scan, which starts at 22, has to step back five times.
  std::string bytes =
      buildZip({{"first", "1"}, m}, with([](ZipOptions& o) { o.comment = "hello"; }));
  auto [dir, err] = read(bytes);
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(dir.entries.size(), 2u);
  const Entry& e = dir.entries[1];
  EXPECT_EQ(e.Name, "maps/x.bsp");
  EXPECT_EQ(e.Extra, testing::extendedTimestamp(7));
  EXPECT_EQ(e.Method, 8);
  EXPECT_EQ(e.CRC32, 0x12345678u);
  EXPECT_EQ(e.CompressedSize, 3u);
  EXPECT_EQ(e.UncompressedSize, 99u);
  EXPECT_EQ(e.ModifiedTime, 0x6000);
  EXPECT_EQ(e.ModifiedDate, 0x5021);
  EXPECT_EQ(e.ExternalAttrs, 0x81A40000u);
  EXPECT_EQ(e.CreatorVersion, testing::madeByUnix);
  EXPECT_EQ(e.HeaderOffset, 36u);  // after the first local header (30 + 5) and its byte

  // Views stay valid after the Directory moves.
  Directory moved = std::move(dir);
  EXPECT_EQ(moved.entries[0].Name, "first");

  auto bodies = findBodyOffsets(BytesReaderAt(bytes), std::int64_t(bytes.size()), moved.entries);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_FALSE(bodies[0].err);
  EXPECT_EQ(bodies[0].offset, 30 + 5);
  EXPECT_EQ(bytes.substr(std::size_t(bodies[1].offset), 3), "xyz");
}

TEST(ZipDirectory, WholeArchiveErrors) {
  std::string good = threeMembers();
  std::size_t dirStart = good.find("PK\x01\x02");
  std::string noEnd = good.substr(0, good.size() - 22);
  // A copy of the directory inside the comment, the last record cut short by the end.
  std::string records = good.substr(dirStart, good.size() - 22 - dirStart);
  // The comment starts where the plain archive would end, so dirOffset makes the reader take the
  // copied records in the comment as the directory. It reads three, then finds a matching
  // signature with only 20 of 46 bytes left. Announcing 4 is essential: with 3 the count would
  // agree and the read would succeed.
  std::string cutOff = threeMembers(with([&](ZipOptions& o) {
    o.comment = records + records.substr(0, 20);
    o.dirOffset = good.size();
    o.records = 4;
  }));

  // Reading stops at the first foreign signature, so a wrong count shows only in the final
  // comparison: 4 or 2 announced for three records gives errFormat, while 65536 + 3 has 3 in its
  // low 16 bits and passes.
  struct Case {
    const char* name;
    std::string bytes;
    Error want;  // empty: success
    std::size_t entries;
  } cases[] = {
      {"good", good, Error(), 3},
      {"empty file", "", errFormat, 0},
      {"21 bytes", std::string(21, 'x'), errFormat, 0},
      {"a PAK", testing::buildPak({{"a", "b"}}), errFormat, 0},
      {"no end record", noEnd, errFormat, 0},
      {"comment longer than what follows",
       good.substr(0, good.size() - 22) + good.substr(good.size() - 22, 20) + "\x05", errFormat, 0},
      {"empty archive", buildZip({}), Error(), 0},
      {"directory at the end of the file",
       threeMembers(with([&](ZipOptions& o) { o.dirOffset = good.size(); })), errFormat, 0},
      {"directory offset far past the end",
       threeMembers(with([&](ZipOptions& o) { o.dirOffset = 1u << 30; })), errFormat, 0},
      {"fewer records than announced", threeMembers(with([&](ZipOptions& o) { o.records = 4; })),
       errFormat, 0},
      {"more records than announced", threeMembers(with([&](ZipOptions& o) { o.records = 2; })),
       errFormat, 0},
      {"announced count mod 65536",
       threeMembers(with([&](ZipOptions& o) { o.records = 65536 + 3; })), Error(), 3},
      {"claims billions through zip64", threeMembers(with([&](ZipOptions& o) {
         o.zip64 = true;
         // With zip64 the full count is compared, so 3 records cannot pass for this many. The
         // claim must not drive the reservation either, which is capped at the bytes from the
         // directory to the end of the file divided by 46.
         o.records = 4000000000u;
       })),
       errFormat, 0},
      {"records cut off by the end of the file", cutOff, errUnexpectedEOF, 0},
      {"zip64 with the right count", threeMembers(with([&](ZipOptions& o) { o.zip64 = true; })),
       Error(), 3},
      {"end record found past trailing junk with a comment",
       threeMembers(with([&](ZipOptions& o) { o.comment = "PK\x05\x06 not a record"; })), Error(),
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [dir, err] = read(c.bytes);
    EXPECT_TRUE(err == c.want) << "got \"" << err.text() << "\" want \"" << c.want.text() << "\"";
    // A failed read returns an empty Directory, so error cases expect 0 entries even where records
    // had already been parsed.
    EXPECT_EQ(dir.entries.size(), c.entries);
  }
}

// A zip64 locator must lead to a zip64 end record.
TEST(ZipDirectory, Zip64LocatorPointingAnywhere) {
  std::string good = threeMembers(with([&](ZipOptions& o) { o.zip64 = true; }));
  // Without a comment the end record is the last 22 bytes, and the 20-byte locator sits directly
  // before it.
  std::size_t locator = good.size() - 22 - 20;
  // Targets are checked as unsigned values before any read: one past the file, or with fewer than
  // 56 bytes after it (here 30), is refused. Target 0 passes that check and fails on the
  // signature.
  struct Case {
    const char* name;
    std::uint64_t target;
    Error want;
  } cases[] = {
      {"past the end", 1ull << 40, errFormat},
      {"huge", ~0ull, errFormat},
      {"at the start, not a record", 0, errFormat},
      {"too close to the end", good.size() - 30, errFormat},
      {"the real record", locator - 56, Error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    // Overwrites the locator's 64-bit record position, low byte first.
    for (int k = 0; k < 8; ++k) bytes[locator + 8 + k] = char(c.target >> (8 * k));
    auto [dir, err] = read(bytes);
    EXPECT_TRUE(err == c.want) << err.text();
  }
}

TEST(ZipDirectory, Zip64HeaderOffset) {
  // Local header offset saturated, real value in the zip64 field after the two sizes.
  std::string data = "payload";
  ZipMember big("big", data);
  // Both sizes are saturated as well, so the offset is the third value: 16 bytes are skipped and
  // the 24-byte field is just long enough.
  big.centralExtra = testing::zip64Extra({7, 7, 0});
  big.compressedSize = 0xFFFFFFFF;
  big.uncompressedSize = 0xFFFFFFFF;
  big.headerOffsetField = 0xFFFFFFFF;
  ZipMember offsetOnly("o");
  // The sizes are not saturated here, so the field holds the offset alone and nothing is skipped.
  offsetOnly.centralExtra = testing::zip64Extra({0});
  offsetOnly.headerOffsetField = 0xFFFFFFFF;
  ZipMember shortField("s");
  shortField.centralExtra = testing::zip64Extra({});
  shortField.headerOffsetField = 0xFFFFFFFF;
  auto [dir, err] = read(buildZip({big, offsetOnly, shortField}));
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(dir.entries.size(), 3u);
  EXPECT_EQ(dir.entries[0].HeaderOffset, 0u);
  // Only the header offset is replaced from the zip64 field; the sizes stay as stored.
  EXPECT_EQ(dir.entries[0].CompressedSize, 0xFFFFFFFFu);
  EXPECT_EQ(dir.entries[1].HeaderOffset, 0u);
  EXPECT_EQ(dir.entries[2].HeaderOffset, 0xFFFFFFFFu) << "no value: the field stays";
}

TEST(ZipDirectory, LocalHeaderErrors) {
  ZipMember broken("broken", "x");
  broken.breakLocalSignature = true;
  ZipMember past("past", "x");
  past.headerOffsetField = 1u << 30;
  ZipMember straddles("straddle", "x");
  ZipMember longLocal("n", "dd");
  // The local header has 100 extra bytes, so the data begins 30 + 1 + 100 = 131 bytes after the
  // header's start.
  longLocal.localExtra = std::string(100, 'e');
  std::string bytes = buildZip({{"ok", "x"}, broken, past, straddles, longLocal});
  auto [dir, err] = read(bytes);
  // Broken local headers do not matter yet, since readDirectory reads only central records.
  ASSERT_FALSE(err) << err.text();
  // Move the fourth header to 20 bytes before the end of the file.
  dir.entries[3].HeaderOffset = bytes.size() - 20;
  // The altered offsets are no longer ascending, so headers are visited through a sorted index,
  // yet each result must land at its entry's own position.
  auto bodies = findBodyOffsets(BytesReaderAt(bytes), std::int64_t(bytes.size()), dir.entries);
  ASSERT_EQ(bodies.size(), 5u);
  EXPECT_FALSE(bodies[0].err);
  EXPECT_TRUE(bodies[1].err == errFormat);
  EXPECT_TRUE(bodies[2].err == errEOF);
  EXPECT_TRUE(bodies[3].err == errEOF);
  EXPECT_FALSE(bodies[4].err);
  EXPECT_EQ(bytes.substr(std::size_t(bodies[4].offset), 2), "dd")
      << "lengths come from the local header";
}

// Headers out of file order, far apart and close together, through a source that counts
// its reads: each result must match, and neighbouring headers share reads.
class CountingSource : public ReaderAt {
 public:
  explicit CountingSource(std::string_view b) : bytes(b) {}
  std::pair<std::size_t, Error> readAt(void* buf, std::size_t n,
                                       std::int64_t offset) const override {
    ++reads;
    return bytes.readAt(buf, n, offset);
  }
  BytesReaderAt bytes;
  // Mutable because readAt is const in the interface.
  mutable int reads = 0;
};

TEST(ZipDirectory, BodyOffsetsInBlocks) {
  std::vector<ZipMember> members;
  for (int i = 0; i < 2000; ++i) {
    // Members 0, 500, 1000 and 1500 are larger than the 256 KiB window, so no single read can span
    // the headers on both sides of one.
    std::string data = i % 500 == 0 ? std::string(300000, 'z') : "m" + std::to_string(i);
    members.push_back({"f" + std::to_string(i), data});
  }
  std::string bytes = buildZip(members);
  auto [dir, err] = read(bytes);
  ASSERT_FALSE(err);
  // Descending offsets force the sorted path.
  std::reverse(dir.entries.begin(), dir.entries.end());
  // Wrapped only now, so the directory's own reads are not counted.
  CountingSource src(bytes);
  auto bodies = findBodyOffsets(src, std::int64_t(bytes.size()), dir.entries);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // Entry i of the reversed list is member 1999 - i.
    const ZipMember& m = members[members.size() - 1 - i];
    ASSERT_FALSE(bodies[i].err);
    ASSERT_EQ(bytes.substr(std::size_t(bodies[i].offset), m.data.size()), m.data) << i;
  }
  // Five runs of headers are expected, split after each large body; one read per header would take
  // 2000.
  EXPECT_LT(src.reads, 20);
}

}  // namespace
}  // namespace vessard::zip

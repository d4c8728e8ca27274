/*
 * Checks the status, fields and body that delivering an archive member produces for each storage
 * method, accepted coding and kind of writer. A test makes a Member in memory, archiveBytes puts
 * its stored bytes between filler, and deliver writes that to a temporary file and runs
 * deliverMember against a recording writer, whose records the test then inspects. The entry
 * describes the stored bytes, so a test that swaps the stored bytes also sets entry.size, while
 * one that wants a mismatch changes just one side. The later tests cover short files, broken
 * streams, failing writes and the limits of MemberReader.
 */
#include "serve/member_delivery.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/base/little_endian.h"
#include "tests/support/archive_builders.h"
#include "tests/support/recording_writer.h"
#include "tests/support/temp_files.h"
#include "tests/support/zlib_codec.h"

namespace vessard {
namespace {

using testing::gunzip;
using testing::rawDeflate;
using testing::RecordingFileSpanWriter;
using testing::RecordingWriter;
using testing::runToCompletion;

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Random bytes
// also make misplaced or repeated chunks show up in a comparison.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Compressible text, so that raw deflate output is much shorter than its input.
std::string text(std::size_t n) {
  std::string s;
  // Whole lines are added until there are at least n bytes, and the resize below cuts the last
  // one. For n = 20, two lines of 15 bytes make 30, then 20 are kept.
  for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 977) + " of text\n";
  s.resize(n);
  return s;
}

// Does no bounds check, so the caller makes sure that four bytes exist at `at`. The bytes 34 12 5E
// 5F read as 0x5F5E1234.
std::uint32_t littleEndian32(const std::string& s, std::size_t at) {
  return le32(reinterpret_cast<const unsigned char*>(s.data() + at));
}

// An archive file on disk: some leading bytes, then the member's stored bytes at `offset`.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::string& contents) {
    auto [f, err] = File::open(dir.write("archive", contents));
    // An ASSERT would not compile here, since it returns from the function and a constructor
    // cannot return a value.
    EXPECT_FALSE(err) << err.text();
    file = std::move(f);
  }

  // Declared before file, so the directory exists before the archive is opened and is destroyed
  // only after the File is.
  testing::TempDir dir;
  File file;
};

// Code that ignored entry.offset would deliver the filler 'P' bytes, which the body comparisons
// catch.
constexpr std::int64_t lead = 37;  // the member starts at an odd offset

struct Member {
  PakFileEntry entry;
  std::string plain;   // the uncompressed bytes
  std::string stored;  // the bytes in the archive
};

// Sets only the offset and size. The method keeps its default, which the tests compare with 0 to
// recognize a stored member.
Member storedMember(std::string plain) {
  Member m;
  m.plain = std::move(plain);
  // Copies from m.plain because the parameter has just been moved from.
  m.stored = m.plain;
  m.entry.offset = lead;
  m.entry.size = static_cast<std::uint32_t>(m.stored.size());
  return m;
}

// entry.size counts the compressed bytes, while filecrc and filelen describe the plain ones, which
// is what a gzip trailer must hold.
Member deflateMember(std::string plain) {
  Member m;
  m.plain = std::move(plain);
  m.stored = rawDeflate(m.plain);
  m.entry.offset = lead;
  m.entry.size = static_cast<std::uint32_t>(m.stored.size());
  m.entry.filecrc = testing::crc32(m.plain);
  m.entry.filelen = static_cast<std::uint32_t>(m.plain.size());
  // Four different bytes, so a wrong byte order in the gzip header cannot go unnoticed.
  m.entry.mtime = 0x5F5E1234;
  m.entry.method = 8;
  return m;
}

// The tail stands right behind the member, so a copy that ran past entry.size would bring it into
// the body.
std::string archiveBytes(const Member& m, const std::string& tail = "trailing bytes") {
  return std::string(lead, 'P') + m.stored + tail;
}

// For HEAD the delivery gets a null reader and must answer from the entry alone. The file and the
// reader are locals that the coroutine refers to, which works because runToCompletion returns only
// after it has finished.
void deliver(const Member& m, const std::string& archive, RecordingWriter& w, AcceptEncoding accept,
             bool head = false) {
  ArchiveFile f(archive);
  MemberReader data(f.file, m.entry.offset, m.entry.size);
  runToCompletion(deliverMember(m.entry, w, head ? nullptr : &data, accept));
}

// Runs check on a fresh writer of each kind, one that takes only writes and one that takes file
// spans as well; the trace adds which to name.
template <class Check>
void withEachWriterKind(const std::string& name, Check check) {
  for (bool spans : {false, true}) {
    SCOPED_TRACE(name + (spans ? ", file spans" : ", reads"));
    // A recording writer keeps its status and body, so a second delivery to the same one would
    // append to the first and its status would be ignored.
    std::unique_ptr<RecordingWriter> w = testing::makeRecordingWriter(spans);
    check(*w, spans);
  }
}

TEST(ParseAcceptEncoding, Table) {
  // A piece must equal the coding's name as a whole. "gzip;q=0" is therefore just an unknown
  // piece, and the "deflate" after it still counts.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool gzip, deflate;
  } cases[] = {
      {"none", {}, false, false},
      {"gzip", {"gzip"}, true, false},
      {"deflate", {"deflate"}, false, true},
      {"both, any order", {"deflate, gzip"}, true, true},
      {"case folded", {"GZIP,Deflate"}, true, true},
      {"mixed case", {"Gzip"}, true, false},
      {"white space trimmed", {" \tgzip \t, deflate "}, true, true},
      {"quality values are not parsed", {"gzip;q=1.0, deflate;q=0.5"}, false, false},
      {"q=0 still ignored, not refused", {"gzip;q=0, deflate"}, false, true},
      {"others ignored", {"x-gzip, identity, *, br"}, false, false},
      {"empty pieces", {",,gzip,,"}, true, false},
      {"two lines", {"deflate", "gzip"}, true, true},
      {"a later line never clears", {"gzip", "identity"}, true, false},
      {"substring is not a match", {"gzipx, deflated"}, false, false},
      {"dotless capital I folds to i", {"GZ\xC4\xB0P"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request r = testing::makeRequest("GET", "/x");
    // Each line becomes its own field, so the row with two lines tests merging across fields and
    // not only splitting at commas.
    for (const std::string& line : c.lines) r.header.add("accept-encoding", line);
    AcceptEncoding got = parseAcceptEncoding(r);
    EXPECT_EQ(got.hasGzip, c.gzip);
    EXPECT_EQ(got.hasDeflate, c.deflate);
  }
}

// Every row of the choice, over both writer kinds, GET and HEAD: status, fields and body.
TEST(DeliverMember, ChoiceTable) {
  Member stored = storedMember(randomBytes(150000, 1));
  Member packed = deflateMember(text(200000));
  // length is the Content-Length for GET and HEAD alike. A gzip answer is the stored stream with a
  // 10-byte header and an 8-byte trailer, hence the 18. Those rows leave body empty because the
  // test unpacks the answer instead of comparing it.
  struct Case {
    const char* name;
    const Member* m;
    AcceptEncoding accept;
    const char* encoding;  // "" for none
    std::uint64_t length;
    std::string body;  // what GET must carry
  } cases[] = {
      {"stored, nothing accepted",
       &stored,
       {false, false},
       "",
       stored.stored.size(),
       stored.stored},
      {"stored, gzip accepted", &stored, {true, true}, "", stored.stored.size(), stored.stored},
      {"deflate member, gzip", &packed, {true, false}, "gzip", packed.stored.size() + 18, ""},
      {"gzip wins over deflate", &packed, {true, true}, "gzip", packed.stored.size() + 18, ""},
      {"deflate only", &packed, {false, true}, "deflate", packed.stored.size(), packed.stored},
      {"neither: inflated", &packed, {false, false}, "", packed.plain.size(), packed.plain},
  };
  for (const Case& c : cases) {
    for (bool head : {false, true}) {
      withEachWriterKind(
          std::string(c.name) + (head ? ", HEAD" : ", GET"), [&](RecordingWriter& w, bool spans) {
            // Set before the delivery, to show that a field the caller chose survives it.
            w.Header().set("Content-Type", "application/x-test");
            deliver(*c.m, archiveBytes(*c.m), w, c.accept, head);
            EXPECT_EQ(w.status, 200);
            EXPECT_EQ(w.writeHeaderCalls, 1);
            // Stops this check before the lines below dereference an empty optional.
            ASSERT_TRUE(w.sentFields.has_value());
            EXPECT_EQ(w.sentFields->get("Content-Length"), std::to_string(c.length));
            EXPECT_EQ(w.sentFields->get("Content-Encoding"), c.encoding);
            // get gives an empty string for an absent field, so has is needed to tell absent from
            // present but empty.
            EXPECT_EQ(w.sentFields->has("Content-Encoding"), *c.encoding != '\0');
            EXPECT_EQ(w.sentFields->get("Content-Type"), "application/x-test");
            bool compressed = c.m->entry.method != 0;
            // Vary follows the member's method, not the coding chosen: the inflated answer carries
            // it too, because another request for the same member could get gzip or deflate.
            EXPECT_EQ(w.sentFields->get("Vary"), compressed ? "Accept-Encoding" : "");
            // Content-Length and Content-Type are the two fixed fields. A gzip answer has 4
            // fields, an inflated one 3 and a stored one 2, so an extra field fails here.
            EXPECT_EQ(w.sentFields->fields().size(),
                      2u + (*c.encoding ? 1u : 0u) + (compressed ? 1u : 0u));
            if (head) {
              EXPECT_EQ(w.body, "");
              return;
            }
            EXPECT_EQ(w.body.size(), c.length);
            if (std::string(c.encoding) == "gzip") {
              auto [plain, ok] = gunzip(w.body);
              EXPECT_TRUE(ok);
              EXPECT_EQ(plain, c.m->plain);
            } else {
              EXPECT_EQ(w.body, c.body);
            }
            // Stored, gzip and deflate answers carry the archive's bytes unchanged and can go out
            // as a file span. An inflated body exists only in memory. Compared with the counter,
            // true means exactly one span and false none.
            bool spanned = c.m->entry.method == 0 || std::string(c.encoding) != "";
            if (spans) {
              // The cast holds because withEachWriterKind makes this class whenever spans is true.
              EXPECT_EQ(static_cast<RecordingFileSpanWriter&>(w).spansSent, spanned);
            }
          });
    }
  }
}

TEST(HandleGzip, EnvelopeBytes) {
  Member m = deflateMember("hello, hello, hello, envelope");
  RecordingWriter w;
  deliver(m, archiveBytes(m), w, {true, false});
  ASSERT_EQ(w.body.size(), m.stored.size() + 18);
  // The gzip magic 1F 8B, method 8, no flags, the mtime 0x5F5E1234 with its low byte first, no
  // extra flags, and 3 for Unix.
  const unsigned char head[] = {0x1F, 0x8B, 0x08, 0x00, 0x34, 0x12, 0x5E, 0x5F, 0x00, 0x03};
  EXPECT_EQ(w.body.substr(0, 10), std::string(reinterpret_cast<const char*>(head), 10));
  EXPECT_EQ(w.body.substr(10, m.stored.size()), m.stored);
  // The trailer follows the stored bytes directly: the CRC first, then the plain length four bytes
  // later.
  EXPECT_EQ(littleEndian32(w.body, 10 + m.stored.size()), m.entry.filecrc);
  EXPECT_EQ(littleEndian32(w.body, 14 + m.stored.size()), m.entry.filelen);
  // Header and trailer each leave in one write.
  EXPECT_EQ(w.writeCalls, 3);
}

TEST(HandleGzip, LengthIsComputedIn64Bits) {
  PakFileEntry e;
  // The size is 4294967292, and adding 18 gives 4294967310. A 32-bit sum would wrap to 14. The
  // null reader spares the test a 4 GiB file.
  e.size = std::numeric_limits<std::uint32_t>::max() - 3;
  e.method = 8;
  RecordingWriter w;
  runToCompletion(handleGzip(e, w, nullptr));
  EXPECT_EQ(w.sentFields->get("Content-Length"), "4294967310");
}

TEST(HandleGzip, EmptyMemberIsHeaderAndTrailer) {
  Member m = deflateMember("");
  // Even empty input deflates to a few bytes, so the stored bytes are cleared to get a member of
  // size zero. Only 10 + 8 envelope bytes remain.
  m.stored.clear();
  m.entry.size = 0;
  RecordingWriter w;
  deliver(m, archiveBytes(m), w, {true, false});
  EXPECT_EQ(w.sentFields->get("Content-Length"), "18");
  EXPECT_EQ(w.body.size(), 18u);
}

// A member whose bytes run past the end of the archive file: the body ends short, and a gzip
// envelope still ends in its trailer.
TEST(DeliverMember, ArchiveShorterThanMember) {
  Member stored = storedMember(randomBytes(100000, 2));
  Member packed = deflateMember(text(300000));
  struct Case {
    const char* name;
    const Member* m;
    AcceptEncoding accept;
    std::size_t keep;  // stored bytes still in the file
  } cases[] = {
      {"stored", &stored, {false, false}, 70001},
      {"stored, nothing left", &stored, {false, false}, 0},
      {"raw deflate", &packed, {false, true}, packed.stored.size() / 2},
      {"gzip", &packed, {true, false}, packed.stored.size() / 2},
      {"inflate", &packed, {false, false}, packed.stored.size() / 2},
  };
  for (const Case& c : cases) {
    withEachWriterKind(c.name, [&](RecordingWriter& w, bool) {
      // No tail is added and entry.size keeps its full value, so the reader meets the end of the
      // file while it still expects bytes.
      std::string archive = std::string(lead, 'P') + c.m->stored.substr(0, c.keep);
      deliver(*c.m, archive, w, c.accept);
      EXPECT_EQ(w.status, 200);
      std::string prefix = c.m->stored.substr(0, c.keep);
      if (c.accept.hasGzip) {
        // The trailer comes right after the bytes that did arrive, at 10 + keep, not where the
        // full member would have ended.
        ASSERT_EQ(w.body.size(), 18 + c.keep);
        EXPECT_EQ(w.body.substr(10, c.keep), prefix);
        EXPECT_EQ(littleEndian32(w.body, 10 + c.keep), c.m->entry.filecrc);
        EXPECT_EQ(littleEndian32(w.body, 14 + c.keep), c.m->entry.filelen);
      } else if (c.accept.hasDeflate || c.m->entry.method == 0) {
        EXPECT_EQ(w.body, prefix);
      } else {
        // How much text half a stream yields depends on its block layout, so the test asks only
        // for a non-empty proper prefix of the plain bytes.
        EXPECT_LT(w.body.size(), c.m->plain.size());
        EXPECT_GT(w.body.size(), 0u);
        EXPECT_EQ(w.body, c.m->plain.substr(0, w.body.size()));
      }
    });
  }
}

TEST(HandleInflate, StopsAtFaultsAndNeverPassesFilelen) {
  Member good = deflateMember(text(500000));
  // The first 200000 bytes, then a block header of the reserved type 3.
  Member corrupt = good;
  // Bytes of all ones read as type bits 11, that is 3, at whatever bit position the block header
  // starts.
  corrupt.stored = rawDeflate(good.plain.substr(0, 200000), false) + "\xff\xff\xff\xff";
  corrupt.entry.size = static_cast<std::uint32_t>(corrupt.stored.size());
  Member cut = good;
  // The archive still holds the whole stream. Here the reader's own limit ends the input, not the
  // end of the file.
  cut.entry.size = static_cast<std::uint32_t>(good.stored.size() / 2);  // input ends early
  Member shortLen = good;
  // Content-Length announces 100000, so the writer refuses what lies beyond it, and this is the
  // one row that expects cut.
  shortLen.entry.filelen = 100000;  // the stream holds more than announced
  Member longLen = good;
  longLen.entry.filelen = 600000;  // the stream holds less than announced
  struct Case {
    const char* name;
    const Member* m;
    std::size_t want;  // the body's length; 0 for some proper prefix of the text
    bool cut;          // whether output was offered past filelen (and cut by the writer)
  } cases[] = {
      {"sound", &good, 500000, false},
      {"corrupt after 200000 bytes", &corrupt, 200000, false},
      {"input ends without end of stream", &cut, 0, false},
      {"output longer than filelen is cut", &shortLen, 100000, true},
      {"output shorter than filelen", &longLen, 500000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWriter w;
    deliver(*c.m, archiveBytes(*c.m), w, {false, false});
    // The announced length comes from the entry even when the stream turns out to hold more or
    // less.
    EXPECT_EQ(w.sentFields->get("Content-Length"), std::to_string(c.m->entry.filelen));
    EXPECT_EQ(w.cut, c.cut);
    if (c.want) {
      EXPECT_EQ(w.body.size(), c.want);
    } else {
      EXPECT_GT(w.body.size(), 0u);
      EXPECT_LT(w.body.size(), good.plain.size());
    }
    // Whatever came out before the fault must be correct text, not just the right number of bytes.
    EXPECT_EQ(w.body, good.plain.substr(0, w.body.size()));
  }
  // Data of another method fails at once or soon, and never past filelen.
  Member garbage = good;
  garbage.stored = randomBytes(4000, 3);
  // Method 8 and a filelen of 500000 are kept from the good member, so the bytes go to the
  // inflater as if they were a stream. Some output may come before the first invalid code, hence
  // only an upper bound.
  garbage.entry.size = 4000;
  RecordingWriter w;
  deliver(garbage, archiveBytes(garbage), w, {false, false});
  EXPECT_LT(w.body.size(), garbage.entry.filelen);
}

// A client that goes away: the writes fail, the copy stops, the operation returns.
TEST(DeliverMember, ClientGoneStopsTheCopy) {
  Member stored = storedMember(randomBytes(400000, 4));
  Member packed = deflateMember(text(400000));
  struct Case {
    const char* name;
    const Member* m;
    AcceptEncoding accept;
  } cases[] = {
      {"stored", &stored, {false, false}},
      {"gzip", &packed, {true, false}},
      {"inflate", &packed, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWriter w;
    // The write that crosses the limit is accepted in part, so the body ends at exactly 1000
    // bytes. With gzip these are 10 of the header and 990 of the data.
    w.failAfter = 1000;
    deliver(*c.m, archiveBytes(*c.m), w, c.accept);
    EXPECT_EQ(w.body.size(), 1000u);
    // One failed write ends the copy; gzip adds only its trailer attempt.
    EXPECT_LE(w.writeCalls, c.accept.hasGzip ? 3 : 1);
  }
}

TEST(MemberReader, ReadsOnlyTheMembersBytes) {
  ArchiveFile f("0123456789abcdef");
  // The buffer has room for the rest of the file, so only the member's end at 3 + 5 = 8 can stop
  // the read before "8".
  MemberReader r(f.file, 3, 5);
  char buf[16];
  auto [n, err] = r.read(buf, sizeof buf);
  EXPECT_FALSE(err);
  EXPECT_EQ(std::string(buf, n), "34567");
  EXPECT_EQ(r.remaining(), 0);
  // At the end a read reports zero bytes and no error, so callers must take the zero as the end.
  auto [n2, err2] = r.read(buf, sizeof buf);
  EXPECT_EQ(n2, 0u);
  EXPECT_FALSE(err2);
}

TEST(MemberReader, EndHeldAtTheLargestOffset) {
  ArchiveFile f("x");
  constexpr std::int64_t maxOffset = std::numeric_limits<std::int64_t>::max();
  // The start plus 100 would overflow a signed 64-bit offset. The end is held at the maximum
  // instead, which leaves 10 bytes. Nothing is read, so the file's content does not matter.
  MemberReader r(f.file, maxOffset - 10, 100);
  EXPECT_EQ(r.remaining(), 10);
}

}  // namespace
}  // namespace vessard

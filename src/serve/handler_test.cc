/*
 * Drives handler against real directories and archives and checks the status, body and header
 * fields a client would get. The suite writes its files once, scans them into the catalogue, and
 * then deletes, renames over and rewrites some archives so that the index no longer matches the
 * disk. Each request goes through serve, which runs the coroutine to its end on a recording
 * writer. The cases share the scanned settings and only read them, so a case that needs another
 * setting works on a copy.
 */
#include "serve/handler.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalog/search_path_table.h"
#include "config/config.h"
#include "config/expression.h"
#include "tests/support/archive_builders.h"
#include "tests/support/recording_writer.h"
#include "tests/support/temp_files.h"

namespace vessard {
namespace {

namespace fs = std::filesystem;

// A PAK archive of the members, written to name in the directory.
void writePak(const testing::TempDir& dir, const std::string& name,
              const std::vector<testing::PakMember>& members) {
  dir.write(name, testing::buildPak(members));
}

// A pattern that does not compile is recorded as a failure, but the expression is still returned,
// because EXPECT_FALSE does not leave the function.
Expression compiled(const std::string& text) {
  auto [re, err] = compileExpression(text);
  EXPECT_FALSE(err) << err.text();
  return re;
}

// One catalogue for every case:
//   game/  zz.pak (first: not a "pak" name) and pak0.pak, both holding maps/level1.dat, plus
//          loose files and a subdirectory; outside.txt lies beside game/, not in it.
//   del/   gone.pak, deleted after the scan; keep/ has keep.pak and x.txt, the next location.
//   pipes/ a FIFO x.txt; moved/ and rw/ an archive replaced after the scan, by a rename and in
//          place.
class HandlerTest : public ::testing::Test {
 protected:
  // The order matters: files first, then the configuration, then the scan, and only then the
  // changes that make the index stale. A file added after the scan is not in the index, so a new
  // archive belongs above the scan.
  static void SetUpTestSuite() {
    tmp = std::make_unique<testing::TempDir>();
    const testing::TempDir& d = *tmp;
    root = d.path();
    fs::path game = root / "game";
    // The first member is stored with a backslash and capitals but requested as maps/level1.dat,
    // so it is found only if the scan normalises both. Its text differs from the one in pak0.pak,
    // which shows which archive answered.
    writePak(d, "game/zz.pak",
             {{"Maps\\Level1.DAT", "level one from zz"},
              {"only-archive.txt", "archive text"},
              {"empty.bin", ""}});
    writePak(d, "game/pak0.pak",
             {{"maps/level1.dat", "level one from pak0"},
              {"secret/key.bin", "black-listed bytes"},
              {"both.txt", "both, from the archive"}});
    d.write("game/loose.txt", "loose text");
    d.write("game/both.txt", "both, loose");
    d.write("game/plain.bin", "not white-listed");
    d.write("game/Upper.txt", "capital letters on disk");
    d.write("game/sub/inner.txt", "inside sub");
    d.write("outside.txt", "outside the directory");
    writePak(d, "del/gone.pak", {{"m.dat", "from the deleted archive"}});
    writePak(d, "keep/keep.pak", {{"m.dat", "from keep"}});
    d.write("keep/x.txt", "x from keep");
    ASSERT_EQ(mkfifo(d.mkdir("pipes").append("/x.txt").c_str(), 0644), 0);
    writePak(d, "moved/moved.pak", {{"m.dat", "indexed bytes"}});
    // The text here and the one written after the scan are both 11 bytes long, so the indexed
    // offset and size still fit the rewritten archive.
    writePak(d, "rw/rw.pak", {{"m.dat", "first bytes"}});

    Config& config = settings.config;
    config.ContentType = "application/x-game";
    // What follows the matched prefix is the name looked up. "^/game/" has its own slash and
    // leaves "loose.txt", while "^/l" turns "/l/loose.txt" into "/loose.txt", and "^/g" turns
    // "/g../outside.txt" into "../outside.txt".
    config.SearchPaths = {
        {"^/game/", {game.string()}},
        {"^/g", {game.string()}},
        {"^/l", {game.string()}},
        {"^/del/", {(root / "del").string(), (root / "keep").string()}},
        {"^/gone/", {(root / "del").string()}},
        {"^/pipe/", {(root / "pipes").string(), (root / "keep").string()}},
        {"^/moved/", {(root / "moved").string(), (root / "keep").string()}},
        {"^/rw/", {(root / "rw").string(), (root / "keep").string()}},
    };
    settings.pakBlackList = {compiled("^secret/"), compiled("both")};
    // The two lists overlap on purpose: both.txt is on each, secret/key.bin only on the black one,
    // plain.bin on neither. "^sub" lets the bare name "sub" past the white list, so that the
    // directory itself gets opened.
    settings.dirWhiteList = {compiled("\\.txt$"), compiled("^sub")};
    Error err = scanSearchPaths(settings);
    ASSERT_FALSE(err) << err.text();
    // The index still lists m.dat for this archive, so the walk finds the name and fails only at
    // the open.
    fs::remove(root / "del" / "gone.pak");
    // Renamed over: the old offsets would read the black-listed member of the new file.
    writePak(d, "moved/new.pak", {{"secret/key.bin", "black-listed bytes"}});
    // The path now leads to a different file, whose identity is not the one the scan recorded.
    fs::rename(root / "moved" / "new.pak", root / "moved" / "moved.pak");
    // Rewritten in place (same file, new bytes): still that archive.
    writePak(d, "rw/rw.pak", {{"m.dat", "other bytes"}});
  }

  static void TearDownTestSuite() { tmp.reset(); }

  // Held by pointer so that the directory is created in SetUpTestSuite and not during static
  // initialisation.
  static std::unique_ptr<testing::TempDir> tmp;
  static fs::path root;
  static Settings settings;
};

std::unique_ptr<testing::TempDir> HandlerTest::tmp;
fs::path HandlerTest::root;
Settings HandlerTest::settings;

// Copied out of the recording writer, which ends with serve.
struct Answer {
  int status;
  std::string body;
  http::Headers fields;
};

// handler takes the writer and the request by reference; both live in this frame, and the
// coroutine has finished before it returns.
Answer serve(http::Request r, const Settings& settings) {
  testing::RecordingWriter w;
  testing::runToCompletion(handler(settings, w, r));
  // Catches a path that answers and then falls through to the final 404, as well as one that ends
  // without any status.
  EXPECT_EQ(w.writeHeaderCalls, 1);
  return {w.status, w.body, w.sentFields.value_or(http::Headers())};
}

TEST_F(HandlerTest, WalkFinds) {
  auto expectServed = [](const char* method, const char* path, const char* body) {
    Answer a = serve(testing::makeRequest(method, path), settings);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, body);
    EXPECT_EQ(a.fields.get("Content-Type"), "application/x-game");
    // The empty body of a HEAD answer must not turn into an announced length of 0.
    if (std::string(method) == "HEAD") {
      EXPECT_NE(a.fields.get("Content-Length"), "0");
    }
  };
  struct Get {
    const char* name;
    const char* path;
    const char* body;
  };
  // For both.txt the black list rules out the copy in pak0.pak and the white list admits the loose
  // one, so the body tells which was used. The rows for /del/, /moved/ and /rw/ depend on the
  // changes made after the scan.
  const Get gets[] = {
      {"first archive in priority order wins", "/game/maps/level1.dat", "level one from zz"},
      {"the whole request path is lower-cased", "/GAME/MAPS/Level1.dat", "level one from zz"},
      {"member name lower-cased at the scan", "/game/maps/LEVEL1.DAT", "level one from zz"},
      {"white-listed, found in an archive first", "/game/only-archive.txt", "archive text"},
      {"white-listed loose file", "/game/loose.txt", "loose text"},
      {"black and white: archives skipped", "/game/both.txt", "both, loose"},
      {"a file in a subdirectory", "/game/sub/inner.txt", "inside sub"},
      {"empty stored member", "/game/empty.bin", ""},
      {"remainder with a leading slash finds loose files", "/l/loose.txt", "loose text"},
      {"deleted archive skipped, next location answers", "/del/m.dat", "from keep"},
      {"the name the FIFO stands for is held by keep/", "/del/x.txt", "x from keep"},
      {"archive renamed over: passed over like one that no longer opens", "/moved/m.dat",
       "from keep"},
      {"archive rewritten in place: the old index on the new bytes", "/rw/m.dat", "other bytes"},
  };
  for (const Get& c : gets) {
    SCOPED_TRACE(c.name);
    expectServed("GET", c.path, c.body);
  }
  // handler compares the method with "HEAD" alone, so POST takes the same branch as GET and gets
  // the member's body.
  struct OtherMethod {
    const char* name;
    const char* method;
    const char* path;
    const char* body;
  } others[] = {
      {"HEAD checks the archive too", "HEAD", "/moved/m.dat", ""},
      {"other methods are served like GET", "POST", "/game/maps/level1.dat", "level one from zz"},
      {"any method name", "FROB", "/game/loose.txt", "loose text"},
      {"HEAD: same status, no body", "HEAD", "/game/maps/level1.dat", ""},
      {"HEAD on a loose file", "HEAD", "/game/loose.txt", ""},
  };
  for (const OtherMethod& c : others) {
    SCOPED_TRACE(c.name);
    expectServed(c.method, c.path, c.body);
  }
}

TEST_F(HandlerTest, WalkFindsNothing) {
  struct Case {
    const char* name;
    const char* path;
  };
  // The cases stop at different points. "/g" leaves an empty name and never enters the walk;
  // "../outside.txt" is white-listed and exists beside game/, so only the check for climbing out
  // keeps it from being served; the FIFO ends the walk although keep/ holds an x.txt.
  const Case cases[] = {
      {"black only: 404 at once", "/game/secret/key.bin"},
      {"neither list: archives only", "/game/plain.bin"},
      {"capital letters on disk are never found", "/game/upper.txt"},
      {"a subdirectory is not a file", "/game/sub"},
      {"a remainder with a leading slash finds no archive member", "/l/only-archive.txt"},
      {"a remainder climbing out is skipped", "/g../outside.txt"},
      {"no prefix matches", "/nothing/loose.txt"},
      {"empty remainder", "/g"},
      {"deleted archive and nothing else", "/gone/m.dat"},
      {"a FIFO among loose files is not a file and ends the walk", "/pipe/x.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = serve(testing::makeRequest("GET", c.path), settings);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "");
    // For the subdirectory, handler sets Content-Type before the content server answers 404, so
    // this also checks that the field is gone again by then.
    EXPECT_FALSE(a.fields.has("Content-Type"));
    EXPECT_FALSE(a.fields.has("Content-Length"));
  }
}

// Member delivery is not given the request, so a Range field cannot reach it, while the content
// server gets the whole request. Both ends of a range count: bytes=0-4 is five bytes, "loose".
TEST_F(HandlerTest, MemberIgnoresRangeLooseFileHonoursIt) {
  http::Request member = testing::makeRequest("GET", "/game/maps/level1.dat");
  member.header.add("Range", "bytes=0-4");
  Answer a = serve(member, settings);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "level one from zz");
  EXPECT_FALSE(a.fields.has("Accept-Ranges"));

  http::Request loose = testing::makeRequest("GET", "/game/loose.txt");
  loose.header.add("Range", "bytes=0-4");
  Answer b = serve(loose, settings);
  EXPECT_EQ(b.status, 206);
  EXPECT_EQ(b.body, "loose");
}

TEST_F(HandlerTest, OutOfDescriptorsEndsTheWalkIn503) {
  // Every location after the first one would answer; none may be tried.
  const char* paths[] = {"/del/m.dat", "/game/maps/level1.dat", "/game/loose.txt"};
  for (const char* proto : {"HTTP/1.1", "HTTP/1.0"}) {
    for (const char* path : paths) {
      SCOPED_TRACE(std::string(proto) + " " + path);
      // Served once first, so that the sanitizer's dynamic type checks, which probe memory
      // through a pipe, have seen these types while descriptors are still to be had.
      EXPECT_EQ(serve(testing::makeRequest("GET", path, proto), settings).status, 200);
      rlimit saved;
      ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
      rlimit none = saved;
      // Only the soft limit drops, so it can be raised again without privileges. Descriptors
      // already open keep working; new ones are refused.
      none.rlim_cur = 0;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
      Answer a = serve(testing::makeRequest("GET", path, proto), settings);
      // Restored before the answer is checked, so that neither a failure report nor the next round
      // runs without descriptors.
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
      EXPECT_EQ(a.status, 503);
      EXPECT_EQ(a.body, "");
      EXPECT_FALSE(a.fields.has("Content-Type"));
      // HTTP/1.0 closes by default, so the field is expected for HTTP/1.1 only.
      EXPECT_EQ(a.fields.get("Connection"), std::string(proto) == "HTTP/1.1" ? "close" : "");
    }
  }
}

TEST_F(HandlerTest, RefererCheck) {
  // The catalogue is looked up from the request and not from the settings, so this copy needs no
  // scan of its own.
  Settings checked = settings;
  checked.refererCheck = compiled("^https?://good\\.example/");
  struct Case {
    const char* name;
    const char* proto;
    const char* referer;  // nullptr: no header
    const char* path;
    int status;
    bool close;
  } cases[] = {
      {"matching referer passes", "HTTP/1.1", "http://good.example/page", "/game/loose.txt", 200,
       false},
      {"no referer, HTTP/1.1", "HTTP/1.1", nullptr, "/game/loose.txt", 403, true},
      {"wrong referer, HTTP/1.0: no Connection field", "HTTP/1.0", "http://bad/", "/game/loose.txt",
       403, false},
      {"HTTP/2", "HTTP/2.0", "http://bad/", "/game/loose.txt", 403, true},
      {"checked before the path: 403 where 404 would be", "HTTP/1.1", nullptr, "/nothing", 403,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request r = testing::makeRequest("GET", c.path, c.proto);
    if (c.referer) r.header.add("Referer", c.referer);
    Answer a = serve(r, checked);
    // A request without the field is refused too, since the anchored pattern cannot match an empty
    // string.
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.fields.get("Connection"), c.close ? "close" : "");
    if (c.status == 403) {
      EXPECT_EQ(a.body, "");
    }
  }
}

}  // namespace
}  // namespace vessard

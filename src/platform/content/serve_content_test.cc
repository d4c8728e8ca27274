#include "platform/content/serve_content.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/recording_writer.h"

namespace vessard::http {
namespace {

using testing::RecordingFileSpanWriter;
using testing::RecordingWriter;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* configuredType = "application/x-test";
constexpr const char* absent = "<absent>";

// Both writer kinds: the plain one (read and Write) and the one offering file spans.
enum class Kind { plain, spans };
constexpr Kind kinds[] = {Kind::plain, Kind::spans};
const char* kindName(Kind k) { return k == Kind::plain ? "plain writer" : "file span writer"; }

std::unique_ptr<RecordingWriter> makeWriter(Kind k) {
  if (k == Kind::spans) return std::make_unique<RecordingFileSpanWriter>();
  return std::make_unique<RecordingWriter>();
}

class ServeContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "serve_content_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    for (const std::string& p : made) {
      ::unlink(p.c_str());
      ::rmdir(p.c_str());
    }
    ::rmdir(dir.c_str());
  }

  std::string writeFile(const std::string& name, const std::string& content) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    made.push_back(path);
    return path;
  }

  File openFile(const std::string& path) {
    auto [f, err] = File::open(path);
    EXPECT_FALSE(err) << err.text();
    return std::move(f);
  }

  // Serves path to a request with the given method and fields through w, the way the request
  // handler does: the configured type set first.
  void serve(RecordingWriter& w, const std::string& path, const std::string& method,
             const Fields& fields) {
    File f = openFile(path);
    Request r = testing::makeRequest(method, "/file");
    for (const auto& [name, value] : fields) r.header.add(name, value);
    w.Header().set("Content-Type", configuredType);
    testing::runToCompletion(serveContent(w, r, f));
  }

  std::string dir;
  std::vector<std::string> made;
};

// Checks that each wanted field was sent with that value, or not at all for `absent`.
void expectFields(const RecordingWriter& w, const Fields& want) {
  ASSERT_TRUE(w.sentFields.has_value());
  for (const auto& [name, value] : want) {
    SCOPED_TRACE(name);
    if (value == absent) {
      EXPECT_FALSE(w.sentFields->has(name)) << w.sentFields->get(name);
    } else {
      EXPECT_TRUE(w.sentFields->has(name));
      EXPECT_EQ(w.sentFields->get(name), value);
    }
  }
}

struct AnswerCase {
  const char* name;
  std::string content;
  std::string method;
  Fields request;
  int status;
  Fields want;
  std::string body;
};

TEST_F(ServeContentTest, Answers) {
  const Fields whole = {
      {"Content-Length", "4"},   {"Accept-Ranges", "bytes"}, {"Content-Type", configuredType},
      {"Content-Range", absent}, {"ETag", absent},           {"Last-Modified", absent}};
  const Fields badRange = {{"Content-Type", "text/plain; charset=utf-8"},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Content-Length", "14"},
                           {"Content-Range", absent},
                           {"Accept-Ranges", absent}};
  const Fields noOverlap4 = {{"Content-Type", "text/plain; charset=utf-8"},
                             {"X-Content-Type-Options", "nosniff"},
                             {"Content-Length", "33"},
                             {"Content-Range", "bytes */4"}};
  const AnswerCase cases[] = {
      {"no range", "abcd", "GET", {}, 200, whole, "abcd"},
      {"other methods are served like GET", "abcd", "DELETE", {}, 200, whole, "abcd"},
      {"first byte",
       "abcd",
       "GET",
       {{"Range", "bytes=0-0"}},
       206,
       {{"Content-Range", "bytes 0-0/4"},
        {"Content-Length", "1"},
        {"Accept-Ranges", "bytes"},
        {"Content-Type", configuredType}},
       "a"},
      {"middle",
       "abcd",
       "GET",
       {{"Range", "bytes=1-2"}},
       206,
       {{"Content-Range", "bytes 1-2/4"}, {"Content-Length", "2"}},
       "bc"},
      {"open end",
       "abcd",
       "GET",
       {{"Range", "bytes=2-"}},
       206,
       {{"Content-Range", "bytes 2-3/4"}, {"Content-Length", "2"}},
       "cd"},
      {"suffix longer than the file",
       "abcd",
       "GET",
       {{"Range", "bytes=-10"}},
       206,
       {{"Content-Range", "bytes 0-3/4"}, {"Content-Length", "4"}},
       "abcd"},
      {"only the first Range field counts",
       "abcd",
       "GET",
       {{"Range", "bytes=3-"}, {"Range", "items=0-1"}},
       206,
       {{"Content-Range", "bytes 3-3/4"}},
       "d"},
      {"empty Range value is no range", "abcd", "GET", {{"Range", ""}}, 200, whole, "abcd"},
      {"no piece after the unit", "abcd", "GET", {{"Range", "bytes="}}, 200, whole, "abcd"},
      {"repeated ranges longer than the file",
       "abcd",
       "GET",
       {{"Range", "bytes=0-1,0-1,0-1"}},
       200,
       whole,
       "abcd"},
      {"no overlap",
       "abcd",
       "GET",
       {{"Range", "bytes=10-"}},
       416,
       noOverlap4,
       "invalid range: failed to overlap\n"},
      {"other unit", "abcd", "GET", {{"Range", "items=0-1"}}, 416, badRange, "invalid range\n"},
      {"last below first",
       "abcd",
       "GET",
       {{"Range", "bytes=3-1"}},
       416,
       badRange,
       "invalid range\n"},
      {"HEAD of an error keeps its length",
       "abcd",
       "HEAD",
       {{"Range", "items=0-1"}},
       416,
       badRange,
       ""},
      {"If-Range ignores Range",
       "abcd",
       "GET",
       {{"If-Range", "\"x\""}, {"Range", "bytes=0-0"}},
       200,
       whole,
       "abcd"},
      {"If-Range not looked at for POST",
       "abcd",
       "POST",
       {{"If-Range", "\"x\""}, {"Range", "bytes=0-0"}},
       206,
       {{"Content-Range", "bytes 0-0/4"}},
       "a"},
      {"If-None-Match wildcard GET",
       "abcd",
       "GET",
       {{"If-None-Match", "*"}},
       304,
       {{"Content-Type", absent}, {"Content-Length", absent}},
       ""},
      {"If-None-Match wildcard HEAD",
       "abcd",
       "HEAD",
       {{"If-None-Match", "*"}},
       304,
       {{"Content-Type", absent}, {"Content-Length", absent}},
       ""},
      {"If-None-Match wildcard POST",
       "abcd",
       "POST",
       {{"If-None-Match", "*"}},
       412,
       {{"Content-Type", configuredType}},
       ""},
      {"If-None-Match with a tag passes",
       "abcd",
       "GET",
       {{"If-None-Match", "\"x\""}},
       200,
       whole,
       "abcd"},
      {"If-Match with a tag",
       "abcd",
       "GET",
       {{"If-Match", "\"x\""}, {"Range", "bytes=0-0"}},
       412,
       {{"Content-Type", configuredType}, {"Content-Range", absent}},
       ""},
      {"If-Match wildcard passes", "abcd", "GET", {{"If-Match", "*"}}, 200, whole, "abcd"},
      {"preconditions ignore dates",
       "abcd",
       "GET",
       {{"If-Modified-Since", "Sat, 01 Jan 2100 00:00:00 GMT"},
        {"If-Unmodified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}},
       200,
       whole,
       "abcd"},
      {"empty file",
       "",
       "GET",
       {},
       200,
       {{"Content-Length", "0"}, {"Accept-Ranges", "bytes"}, {"Content-Type", configuredType}},
       ""},
      {"empty file with a range",
       "",
       "GET",
       {{"Range", "bytes=0-"}},
       416,
       {{"Content-Range", "bytes */0"}},
       "invalid range: failed to overlap\n"},
  };
  for (const AnswerCase& c : cases) {
    for (Kind k : kinds) {
      SCOPED_TRACE(std::string(c.name) + ", " + kindName(k));
      std::string path = writeFile("answers", c.content);
      auto w = makeWriter(k);
      serve(*w, path, c.method, c.request);
      EXPECT_EQ(w->status, c.status);
      EXPECT_EQ(w->writeHeaderCalls, 1);
      expectFields(*w, c.want);
      EXPECT_EQ(w->body, c.body);
    }
  }
}

}  // namespace
}  // namespace vessard::http

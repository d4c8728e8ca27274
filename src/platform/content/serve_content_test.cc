/*
 * Checks answers of serveContent against a table of requests for the whole file, one range,
 * refused ranges and preconditions, then compares HEAD with GET and serves a directory and a pipe.
 * A table case writes its file, serves it through the fixture with both writer kinds and compares
 * status, fields and body. The fixture sets a Content-Type before serving, so the type that was
 * sent shows whether the answer kept it, replaced it with plain text or removed it.
 */
#include "platform/content/serve_content.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/content/serve_content_fixture.h"

namespace vessard::content {
namespace {

using namespace contenttest;

// A field that want does not name goes unchecked, so a case lists just what it is about; one
// paired with `absent` must not be sent.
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
  // The answer carries no validator, neither ETag nor Last-Modified, in line with the cases below
  // where a tag matches nothing and dates have no effect.
  const Fields whole = {
      {"Content-Length", "4"},   {"Accept-Ranges", "bytes"}, {"Content-Type", configuredType},
      {"Content-Range", absent}, {"ETag", absent},           {"Last-Modified", absent}};
  // For a Range value that cannot be accepted as written. The length is the 13 bytes of "invalid
  // range" and a line end.
  const Fields badRange = {{"Content-Type", "text/plain; charset=utf-8"},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Content-Length", "14"},
                           {"Content-Range", absent},
                           {"Accept-Ranges", absent}};
  // For a well-formed range beyond the end: the text is 32 bytes and a line end, and Content-Range
  // tells the client the real size, 4.
  const Fields noOverlap4 = {{"Content-Type", "text/plain; charset=utf-8"},
                             {"X-Content-Type-Options", "nosniff"},
                             {"Content-Length", "33"},
                             {"Content-Range", "bytes */4"}};
  // Preconditions come before Range: a failed If-Match gives 412 without Content-Range though
  // bytes=0-0 is valid. A wildcard If-None-Match gives 304 to GET and HEAD but 412 to POST. Among
  // the ranges, -10 of 4 bytes is cut to 0-3 and stays a 206, while 0-1 three times asks for 6
  // bytes of 4 and gets the whole file with 200. In an empty file bytes=0- overlaps nothing, hence
  // 416 and a size of 0.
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
      // The status must be fixed exactly once, on the error paths too.
      EXPECT_EQ(w->writeHeaderCalls, 1);
      expectFields(*w, c.want);
      EXPECT_EQ(w->body, c.body);
    }
  }
}

// The answer's fields with the multipart boundary blanked out, which differs per answer.
Fields comparableFields(const RecordingWriter& w) {
  // The fields must have been sent, as sentFields is read unchecked. Their order is kept, so
  // comparing two results compares order as well. Content-Length stays in: boundaries are equally
  // long, so it must agree even between two multipart answers.
  Fields out;
  for (const auto& [name, value] : w.sentFields->fields()) {
    auto cut = value.find("boundary=");
    out.emplace_back(name, cut == std::string::npos ? value : value.substr(0, cut));
  }
  return out;
}

TEST_F(ServeContentTest, HeadAnswersLikeGetWithoutBody) {
  // These reach 200, 206 with one part and with several, both forms of 416, 304 and 412, since
  // HEAD must hold back the body on each of these paths.
  const std::pair<const char*, Fields> cases[] = {
      {"whole", {}},
      {"one range", {{"Range", "bytes=1-2"}}},
      {"several ranges", {{"Range", "bytes=0-0,2-3"}}},
      {"malformed range", {{"Range", "bytes=x"}}},
      {"no overlap", {{"Range", "bytes=9-"}}},
      {"If-Range", {{"If-Range", "x"}, {"Range", "bytes=1-2"}}},
      {"If-None-Match", {{"If-None-Match", "*"}}},
      {"If-Match", {{"If-Match", "\"t\""}}},
  };
  std::string path = writeFile("head", "abcd");
  for (const auto& [name, fields] : cases) {
    for (Kind k : kinds) {
      SCOPED_TRACE(std::string(name) + ", " + kindName(k));
      auto get = makeWriter(k), head = makeWriter(k);
      serve(*get, path, "GET", fields);
      serve(*head, path, "HEAD", fields);
      EXPECT_EQ(head->status, get->status);
      EXPECT_EQ(comparableFields(*head), comparableFields(*get));
      EXPECT_EQ(head->body, "");
      // Not even an empty Write may be made for HEAD.
      EXPECT_EQ(head->writeCalls, 0);
    }
  }
}

TEST_F(ServeContentTest, DirectoryIsNotFound) {
  std::string path = dir.mkdir("sub");
  // A Range must not turn the 404 into a 206 or 416.
  for (const Fields& fields : {Fields{}, Fields{{"Range", "bytes=0-"}}}) {
    for (Kind k : kinds) {
      SCOPED_TRACE(kindName(k));
      auto w = makeWriter(k);
      serve(*w, path, "GET", fields);
      EXPECT_EQ(w->status, 404);
      expectFields(*w, {{"Content-Type", absent}, {"Accept-Ranges", absent}});
      EXPECT_EQ(w->body, "");
    }
  }
}

TEST_F(ServeContentTest, UnseekableContentIsAServerError) {
  // A pipe can be opened by name but cannot seek, which makes the server fail before it has a
  // size. The /proc/self/fd path needs Linux.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The write end stays open, so opening the read end by name does not block.
  std::string readEnd = "/proc/self/fd/" + std::to_string(fds[0]);
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    RecordingWriter w;
    // The range asks for a single first byte, yet the failed seek decides the answer: 500, not 206
    // or 416.
    serve(w, readEnd, method, {{"Range", "bytes=0-0"}});
    EXPECT_EQ(w.status, 500);
    expectFields(w, {{"Content-Type", "text/plain; charset=utf-8"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Content-Length", "18"},
                     {"Accept-Ranges", absent}});
    // The text is 17 bytes and a line end, 18 in total. HEAD announces that length too, without
    // the text.
    EXPECT_EQ(w.body, std::string(method) == "GET" ? "seeker can't seek\n" : "");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace vessard::content

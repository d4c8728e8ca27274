/*
 * Checks the two halves of access logging apart from each other. The table feeds hand-built
 * requests and answer headers to the formatter and compares whole lines. The writer tests put the
 * logging wrapper around recording writers and compare what the wrapper noted with what reached
 * the inner one. Both halves meet at status -1, which the wrapper holds until WriteHeader is
 * called and the formatter prints as it is.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "serve/access_line.h"
#include "serve/logging_response_writer.h"
#include "tests/support/recording_writer.h"
#include "tests/support/temp_files.h"

namespace vessard {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(FormatAccessLine, Table) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    const char* proto;
    const char* remote;
    const char* host;
    Fields request;
    Fields answer;
    std::int64_t status;
    const char* want;
  } cases[] = {
      {"not found",
       "GET",
       "/game/none",
       "HTTP/1.1",
       "127.0.0.1:5555",
       "localhost:8080",
       {{"User-Agent", "curl/7.88.1"}},
       {},
       404,
       "127.0.0.1:5555 localhost:8080 \"GET /game/none HTTP/1.1\" 404 0 \"-\" \"\" "
       "\"curl/7.88.1\""},
      {"member as gzip, first values win",
       "GET",
       "/game/maps/level1.dat?x=%41",
       "HTTP/2.0",
       "[::1]:40000",
       "example.test",
       {{"Referer", "http://a/"}, {"referer", "http://b/"}, {"User-Agent", "ua"}},
       {{"Content-Length", "1018"}, {"Content-Encoding", "gzip"}, {"Content-Length", "7"}},
       200,
       "[::1]:40000 example.test \"GET /game/maps/level1.dat?x=%41 HTTP/2.0\" 200 1018 "
       "\"gzip\" \"http://a/\" \"ua\""},
      {"no status through the wrapper, empty values count as absent",
       "FOO",
       "/x",
       "HTTP/1.0",
       "10.0.0.1:1",
       "",
       {{"Referer", ""}},
       {{"Content-Length", ""}, {"Content-Encoding", ""}},
       -1,
       "10.0.0.1:1  \"FOO /x HTTP/1.0\" -1 0 \"-\" \"\" \"\""},
      {"values stand unescaped",
       "HEAD",
       "/a b",
       "HTTP/1.1",
       "127.0.0.1:2",
       "h",
       {{"User-Agent", "say \"hi\"\tnow"}},
       {{"Content-Length", "4294967313"}},
       200,
       "127.0.0.1:2 h \"HEAD /a b HTTP/1.1\" 200 4294967313 \"-\" \"\" \"say \"hi\"\tnow\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request r = testing::makeRequest(c.method, c.target, c.proto);
    r.remoteAddr = c.remote;
    r.host = c.host;
    // add keeps repeated names where set would replace them. The gzip row depends on this: its
    // answer holds Content-Length 1018 and then 7, and the line must show 1018.
    for (const auto& [k, v] : c.request) r.header.add(k, v);
    http::Headers answer;
    for (const auto& [k, v] : c.answer) answer.add(k, v);
    EXPECT_EQ(formatAccessLine(r, answer, c.status), c.want);
  }
}

TEST(LoggingResponseWriter, PassesThroughAndRecordsTheStatus) {
  testing::RecordingFileSpanWriter inner;
  LoggingResponseWriter w(inner);
  EXPECT_EQ(w.status, -1);

  // The same object, not a copy, so fields set through the wrapper are the ones the inner writer
  // sends.
  EXPECT_EQ(&w.Header(), &inner.Header());
  w.Header().set("Content-Length", "3");
  w.WriteHeader(206);
  EXPECT_EQ(w.status, 206);
  EXPECT_EQ(inner.status, 206);
  EXPECT_EQ(inner.sentFields->get("Content-Length"), "3");

  // The inner writer now takes two bytes and then fails. Writing "abc" must report both the count
  // of 2 and the error, which shows that the wrapper passes a partial result on unchanged.
  inner.failAfter = 2;
  http::WriteResult got;
  testing::runToCompletion(
      [&]() -> boost::asio::awaitable<void> { got = co_await w.Write("abc"); }());
  EXPECT_EQ(got.n, 2u);
  EXPECT_TRUE(got.err);
  EXPECT_EQ(inner.body, "ab");
}

// The wrapper offers file spans exactly when the wrapped writer does; a span goes through to
// it and, like a Write, leaves the recorded status alone.
TEST(LoggingResponseWriter, ForwardsFileSpans) {
  testing::RecordingWriter plain;
  LoggingResponseWriter withoutSpans(plain);
  EXPECT_EQ(withoutSpans.fileSpans(), nullptr);

  testing::TempDir tmp;
  int fd = ::open(tmp.write("span", "0123456789").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  testing::RecordingFileSpanWriter inner;
  LoggingResponseWriter w(inner);
  ASSERT_NE(w.fileSpans(), nullptr);
  http::WriteResult got;
  testing::runToCompletion([&]() -> boost::asio::awaitable<void> {
    // Offset 2 and length 5 of "0123456789" select "23456".
    got = co_await w.fileSpans()->WriteFileSpan(fd, 2, 5);
  }());
  ::close(fd);
  EXPECT_EQ(got.n, 5u);
  EXPECT_FALSE(got.err);
  EXPECT_EQ(inner.spansSent, 1);
  EXPECT_EQ(inner.body, "23456");
  // No WriteHeader was called, so the inner writer settled on 200 by itself when the body began,
  // and the wrapper still holds -1.
  EXPECT_EQ(inner.status, 200);
  EXPECT_EQ(w.status, -1);
}

// A handler that writes a body without WriteHeader is answered with 200 but would be logged as -1,
// since the wrapper learns the status from WriteHeader alone.
TEST(LoggingResponseWriter, ImplicitStatusIsNotSeen) {
  testing::RecordingWriter inner;
  LoggingResponseWriter w(inner);
  testing::runToCompletion(
      [&]() -> boost::asio::awaitable<void> { (void)co_await w.Write("body"); }());
  EXPECT_EQ(inner.status, 200);
  EXPECT_EQ(w.status, -1);
}

}  // namespace
}  // namespace vessard

// The HTTP/1.x session and its writer, over an in-memory connection: whole conversations in,
// every answer byte out (the "Date" lines taken out, as they change every second).
// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include "platform/http1/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "platform/http/router.h"
#include "platform/http1/test_stream_transport.h"
#include "tests/support/temp_files.h"

namespace vessard::http {
namespace {

std::unique_ptr<testing::TempDir> spanDir;  // lives as long as the fixture
std::string spanFile;  // a file of 100,000 bytes 'a'..'z' repeating, made by the fixture
// Outlives a single request on purpose: /spanchunked sets it and a later /cut on the same
// connection reports it. Tests that read it set it to false before each conversation.
bool lastCut = false;  // whether the last cut-off check of the handler passed

// Picks a scripted answer by path, each driving the writer into a different way of framing or
// ending a body. Most write results are discarded because the tests compare the bytes sent; the
// paths that go past or up to a limit record their results in lastCut.
net::awaitable<void> testHandler(ResponseWriter& w, const Request& r) {
  auto& h = w.Header();
  // With no length declared, the framing depends on the request: one 5-byte chunk on HTTP/1.1, a
  // bare body ended by the close on HTTP/1.0, and header fields alone for HEAD.
  if (r.path == "/ok") {
    (void)co_await w.Write("hello");
  } else if (r.path == "/len") {
    // A declared length replaces chunked framing. The two writes add up to exactly 5 bytes, so the
    // connection can carry another request.
    h.set("Content-Length", "5");
    (void)co_await w.Write("hel");
    (void)co_await w.Write("lo");
  } else if (r.path == "/long") {
    // Declares fewer bytes than the handler goes on to offer.
    h.set("Content-Length", "3");
    // Five bytes meet a length of 3: "hel" is sent, n is 3 and the error is errContentLength.
    WriteResult res = co_await w.Write("hello");
    // Nothing is left of the declared length, so even one more byte is refused: n is 0 and an
    // error is set.
    WriteResult again = co_await w.Write("!");
    lastCut = res.n == 3 && res.err == errContentLength && again.n == 0 && again.err;
  } else if (r.path == "/short") {
    // Ten bytes are announced and five written. The client would take the next answer for the
    // missing five, so the session has to close instead of going on.
    h.set("Content-Length", "10");
    (void)co_await w.Write("hello");
  } else if (r.path == "/close") {
    // Ends the connection from the handler's side, although the HTTP/1.1 request itself would have
    // kept it open.
    h.set("Connection", "close");
    (void)co_await w.Write("bye");
  } else if (r.path == "/status") {
    // The first status stands: 404 goes out and the later 500 has no effect. X-Late, set after
    // both calls, is still in the answer the test expects, as no body byte has been written by
    // then.
    w.WriteHeader(404);
    w.WriteHeader(500);
    h.set("X-Late", "ignored");
  } else if (r.path == "/cut") {
    // Tells the client how the previous span request went. That request cannot say so itself,
    // since its own header fields are sent before its last span returns a result.
    h.set("X-Cut", lastCut ? "yes" : "no");
  } else if (r.path == "/span" || r.path == "/spanchunked") {
    // The handler owns the descriptor and keeps it open until all three spans have been awaited,
    // then closes it.
    int fd = ::open(spanFile.c_str(), O_RDONLY);
    // Only /span declares a length, so the same three calls are tried against a fixed length and,
    // for /spanchunked, with chunked framing.
    if (r.path == "/span") h.set("Content-Length", "6");
    FileSpanWriter* spans = w.fileSpans();
    WriteResult a = co_await spans->WriteFileSpan(fd, 2, 3);       // "cde"
    // Ten bytes are asked for at offset 99998 of 100,000, so two come back. 99998 % 26 is 2, which
    // makes them "cd".
    WriteResult b = co_await spans->WriteFileSpan(fd, 99998, 10);  // the last two bytes
    // For /span, 3 + 2 of the 6 declared bytes are used up, leaving room for "a" alone. Without a
    // length all five bytes, "abcde", are sent.
    WriteResult c = co_await spans->WriteFileSpan(fd, 0, 5);       // cut after one byte
    ::close(fd);
    // Reaching the end of the file is no error, only a smaller n (b), while reaching the declared
    // length is one (c). /spanchunked has no length to exceed, so there c must succeed in full.
    lastCut = a.n == 3 && !a.err && b.n == 2 && !b.err &&
              (r.path == "/span" ? c.n == 1 && c.err == errContentLength : c.n == 5 && !c.err);
  } else if (r.path == "/echo") {
    // Shows the request as the session and router hand it over. The target stays as received while
    // the path is decoded: /ech%6F?q=1 gives the path /echo. For an absolute target, host comes
    // from the target and not from the Host field.
    std::string body = r.method + " " + r.target + " " + r.path + " " + r.proto +
                       " host=" + r.host + " remote=" + r.remoteAddr + " fields=";
    // Fields are listed in the order they are stored, so a test that expects "Host:a;X-A:1;"
    // checks order as well as content.
    for (const auto& [n, v] : r.header.fields()) body += n + ":" + v + ";";
    // A known length keeps the echoed text in one unchunked piece, the form withLength() builds.
    h.set("Content-Length", std::to_string(body.size()));
    (void)co_await w.Write(body);
  } else {
    // Answers /missing with an empty body. The router's own 404, seen in the CONNECT case, carries
    // a text body instead, so the two can be told apart.
    w.WriteHeader(404);
  }
  co_return;
}

class Http1SessionTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one file and must leave it unchanged.
  static void SetUpTestSuite() {
    std::string data;
    // The byte at offset i is 'a' + i % 26, which lets the expected text of a span be worked out
    // from its offset alone.
    for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>('a' + i % 26));
    // The directory has to exist before the file is written into it, and spanFile is a path inside
    // it.
    spanDir = std::make_unique<testing::TempDir>();
    spanFile = spanDir->write("span", data);
  }
  // Destroys the directory object after the suite's last test instead of leaving it to the
  // destruction of globals at exit.
  static void TearDownTestSuite() { spanDir.reset(); }
};

// Removes every "Date" line, checking that each holds an HTTP date.
std::string withoutDates(std::string s) {
  // Searching for the line end together with the name matches "Date: " only at the start of a
  // line. Each pass removes one match, so a conversation with several answers loses all its dates.
  for (std::size_t at; (at = s.find("\r\nDate: ")) != std::string::npos;) {
    // Skips the CRLF that the match itself begins with. Searching from `at` would find that one
    // again, erase nothing and loop forever.
    std::size_t end = s.find("\r\n", at + 2);
    // "\r\nDate: " is 8 characters long, so the value starts at at + 8.
    std::string value = s.substr(at + 8, end - at - 8);
    // The HTTP date format has a fixed width: 25 characters up to the seconds, then " GMT", 29 in
    // all.
    EXPECT_EQ(value.size(), 29u) << value;
    EXPECT_EQ(value.substr(25), " GMT") << value;
    // Takes out the CRLF before the field and keeps the one after it, so the neighbouring lines
    // stay properly separated.
    s.erase(at, end - at);
  }
  return s;
}

// A 200 answer with its length and body.
std::string withLength(const std::string& body) {
  // Fits only an HTTP/1.1 answer that keeps the connection open and has no other fields; any other
  // expected answer is spelled out in its case.
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each case sends all its bytes over one connection and compares everything that comes back. Where
// the input holds more requests than the expected text has answers, the absent answer is the proof
// that the connection ended.
TEST_F(Http1SessionTest, Conversations) {
  struct Case {
    const char* name;
    // Chunk sizes are hexadecimal: the "10" in the dropped-bodies case announces the 16 bytes that
    // follow. A body miscounted by even one byte would spoil the request after it, which is why
    // more requests follow there.
    std::string input;
    // Answers stand back to back, without their Date lines. Chunks from Write have a short size
    // ("5"), those from file spans one padded to eight digits ("00000003"), and the comparison is
    // exact about both.
    std::string want;
  } cases[] = {
      {"chunked body of unknown length, then EOF", "GET /ok HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"pipelined requests answered in order",
       "GET /len HTTP/1.1\r\nHost: a\r\n\r\nGET /missing HTTP/1.1\r\nHost: a\r\n\r\nGET /len "
       "HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"HTTP/1.0 closes after one answer", "GET /len HTTP/1.0\r\n\r\nGET /len HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"HTTP/1.0 keep-alive",
       "GET /len HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /ok HTTP/1.0\r\nConnection: "
       "keep-alive\r\n\r\nGET /len HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello"
       "HTTP/1.0 200 OK\r\n\r\nhello"},
      {"client asks to close",
       "GET /len HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\nGET /len HTTP/1.1\r\nHost: "
       "a\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"},
      {"handler asks to close",
       "GET /close HTTP/1.1\r\nHost: a\r\n\r\nGET /len HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nbye\r\n0\r\n\r\n"},
      {"HEAD: fields, no body",
       "HEAD /len HTTP/1.1\r\nHost: a\r\n\r\nHEAD /ok HTTP/1.1\r\nHost: a\r\n\r\nGET /len "
       "HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"a short body closes the connection",
       "GET /short HTTP/1.1\r\nHost: a\r\n\r\nGET /len HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"},
      {"second status ignored, late fields dropped", "GET /status HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nX-Late: ignored\r\nContent-Length: 0\r\n\r\n"},
      {"file spans chunked",
       "GET /spanchunked HTTP/1.1\r\nHost: a\r\n\r\nGET /cut HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000003\r\ncde\r\n"
       "00000002\r\ncd\r\n00000005\r\nabcde\r\n0\r\n\r\n"
       "HTTP/1.1 200 OK\r\nX-Cut: yes\r\nContent-Length: 0\r\n\r\n"},
      {"request as the handler sees it",
       "FOO http://ex.com:81/ech%6F?q=1 HTTP/1.1\r\nHost: other\r\nX-Tab: a\tb\r\n\r\n",
       withLength("FOO http://ex.com:81/ech%6F?q=1 /echo HTTP/1.1 host=ex.com:81 "
                  "remote=192.0.2.1:1234 fields=Host:other;X-Tab:a\tb;")},
      {"bodies are read and dropped",
       "POST /len HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\nabcd"
       "POST /len HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n"
       "GET /len HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"100 Continue before the body is read",
       "PUT /len HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"the router answers OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"the router refuses GET *",
       "GET * HTTP/1.1\r\nHost: a\r\n\r\nGET /len HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"host-only CONNECT", "CONNECT ex.com:443 HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 19\r\n\r\n404 page not found\n"},
      {"unclean path redirected", "GET /a/../b/?x HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /b/?x\r\nContent-Length: 0\r\n\r\n"},
      {"Host of every accepted form, and none on HTTP/1.0",
       "GET /len HTTP/1.1\r\nHost: [::1]:80\r\n\r\nGET /len HTTP/1.1\r\nHost: a:99999\r\n\r\n"
       "GET /len HTTP/1.1\r\nHost: 192.0.2.7\r\n\r\nGET /echo HTTP/1.0\r\n\r\n",
       withLength("hello") + withLength("hello") + withLength("hello") +
           "HTTP/1.0 200 OK\r\nContent-Length: 60\r\n\r\n"
           "GET /echo /echo HTTP/1.0 host= remote=192.0.2.1:1234 fields="},
      {"an empty Host", "GET /echo HTTP/1.1\r\nHost:\r\n\r\n",
       withLength("GET /echo /echo HTTP/1.1 host= remote=192.0.2.1:1234 fields=Host:;")},
      {"a higher minor version is served as HTTP/1.1",
       "GET /echo HTTP/1.2\r\nHost: a\r\n\r\nGET /len HTTP/1.9\r\nHost: a\r\n\r\n"
       "GET /ok HTTP/1.5\r\nHost: a\r\n\r\n",
       withLength("GET /echo /echo HTTP/1.1 host=a remote=192.0.2.1:1234 fields=Host:a;") +
           withLength("hello") +
           "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"a higher minor version without Host is refused", "GET /len HTTP/1.3\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nContent-Length: 15\r\nConnection: close\r\n\r\n400 Bad Request"},
      {"an HTTP/1.0 chunked body ends the connection",
       "POST /len HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\nGET /len HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"an HTTP/1.0 length body keeps it",
       "POST /len HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nabc"
       "GET /len HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello"
       "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"bare LF line ends, alone and mixed with CRLF",
       "GET /len HTTP/1.1\nHost: a\n\nGET /len HTTP/1.1\r\nHost: a\n\r\n"
       "GET /len HTTP/1.1\nHost: a\r\n\n",
       withLength("hello") + withLength("hello") + withLength("hello")},
      {"bare LF before a body, then the next request",
       "POST /len HTTP/1.1\nHost: a\nContent-Length: 3\n\nabcGET /ok HTTP/1.0\n\n",
       withLength("hello") + "HTTP/1.0 200 OK\r\n\r\nhello"},
      {"bare LF fields as the handler sees them", "GET /echo HTTP/1.1\nHost: h\nX-A: 1\n\n",
       withLength("GET /echo /echo HTTP/1.1 host=h remote=192.0.2.1:1234 fields=Host:h;X-A:1;")},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, as all cases share the same check.
    SCOPED_TRACE(c.name);
    // Without the reset, an "X-Cut: yes" could come from an earlier conversation and hide a failed
    // span check in this one.
    lastCut = false;
    EXPECT_EQ(withoutDates(converse(c.input, testHandler)), c.want);
  }
}

// Bytes offered past the declared length are cut, the write fails, and the body was not the
// one announced: the connection ends after the answer, whatever the request asked.
TEST_F(Http1SessionTest, WritesPastTheLengthAreCutAndEndTheConnection) {
  struct Case {
    const char* name;
    // Every input ends with a second, valid request that must stay unanswered, which shows that
    // the connection was closed after the cut body.
    std::string input;
    // The HTTP/1.0 answer still says keep-alive although the connection then ends. The span case
    // reads "cde", "cd" and "a", six bytes in all.
    std::string want;
  } cases[] = {
      {"Write", "GET /long HTTP/1.1\r\nHost: a\r\n\r\nGET /len HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhel"},
      {"Write, HTTP/1.0 keep-alive",
       "GET /long HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /len HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\nhel"},
      {"file spans", "GET /span HTTP/1.1\r\nHost: a\r\n\r\nGET /len HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ncdecda"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from false makes the check below fail as well when the handler's branch is never
    // reached.
    lastCut = false;
    EXPECT_EQ(withoutDates(converse(c.input, testHandler)), c.want);
    // The bytes sent show that the body was cut; this shows that the handler was told, through the
    // counts and errors its writes returned.
    EXPECT_TRUE(lastCut);
  }
}

// Covers refusals made before the handler runs. The order of the session's checks decides the
// status where a request has several faults, so moving a check in run() can change the answers
// expected here.
TEST_F(Http1SessionTest, RefusedRequestsAreAnsweredAndClosed) {
  // Written out in full instead of calling refusal(), so a change to the bytes there fails here.
  // The answer is HTTP/1.1 even when the request names HTTP/1.0 or HTTP/0.9.
  const std::string bad400 =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 15\r\nConnection: close\r\n\r\n400 Bad Request";
  // An unknown coding is looked for before the check that chunked comes last. So "chunked, gzip"
  // gives 501, while "chunked, chunked" and "," name nothing unknown and give 400.
  const std::string bad501 =
      "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 19\r\nConnection: close\r\n\r\n501 Not Implemented";
  // The version is judged before the block reaches the parser, so HTTP/2.0 without a Host gets 505
  // and not the 400 that a missing Host earns on HTTP/1.1. HTTP/0.9 and HTTP/1.10 are plain 400s.
  const std::string bad505 =
      "HTTP/1.1 505 HTTP Version Not Supported\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 30\r\nConnection: close\r\n\r\n505 HTTP Version Not Supported";
  // A refusal affects only the request it answers and what follows: a good request earlier on the
  // connection still gets this answer first.
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"garbage", "\x01\x02\x03\r\n\r\n", bad400},
      {"no version", "GET /len\r\n\r\n", bad400},
      {"HTTP/2.0 version", "GET /len HTTP/2.0\r\n\r\n", bad505},
      {"HTTP/3.0 version with a Host", "GET /len HTTP/3.0\r\nHost: a\r\n\r\n", bad505},
      {"HTTP/0.9 version", "GET /len HTTP/0.9\r\n\r\n", bad400},
      {"version of two minor digits", "GET /len HTTP/1.10\r\nHost: a\r\n\r\n", bad400},
      {"relative target", "GET len HTTP/1.1\r\nHost: a\r\n\r\n", bad400},
      {"bad escape in the path", "GET /a%zz HTTP/1.1\r\nHost: a\r\n\r\n", bad400},
      {"control character in a value", "GET /len HTTP/1.1\r\nHost: a\r\nX: a\x01z\r\n\r\n", bad400},
      {"DEL in a value", "GET /len HTTP/1.1\r\nHost: a\r\nX: a\x7fz\r\n\r\n", bad400},
      {"bare CR in a value", "GET /len HTTP/1.1\r\nHost: a\r\nX: a\rb\r\n\r\n", bad400},
      {"bare CR ends the request line", "GET /len HTTP/1.1\rX: a\n\n", bad400},
      {"bare CR among bare LF ends", "GET /len HTTP/1.1\nX: a\rb\n\n", bad400},
      {"folded field with bare LF ends", "GET /len HTTP/1.1\nX: a\n b\n\n", bad400},
      {"folded field", "GET /len HTTP/1.1\r\nHost: a\r\nX: a\r\n b\r\n\r\n", bad400},
      {"folded with a tab", "GET /len HTTP/1.1\r\nHost: a\r\nX: a\r\n\tb\r\n\r\n", bad400},
      {"length and chunked together",
       "POST /len HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       bad400},
      {"transfer coding without chunked",
       "POST /len HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\nGET /len HTTP/1.1\r\nHost: "
       "a\r\n\r\n",
       bad501},
      {"chunked not the last coding",
       "POST /len HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
       bad501},
      {"another coding before chunked",
       "POST /len HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       bad501},
      {"another coding in a first field",
       "POST /len HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n",
       bad501},
      // Nothing may follow chunked: the parser refuses the second field before it is seen.
      {"a coding after chunked in a second field",
       "POST /len HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "x\r\n\r\n0\r\n\r\n",
       bad400},
      {"chunked twice",
       "POST /len HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
       bad400},
      {"an empty coding list",
       "POST /len HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: ,\r\n\r\n0\r\n\r\n", bad400},
      {"two different lengths",
       "POST /len HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", bad400},
      {"malformed chunk",
       "POST /len HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", bad400},
      {"HTTP/1.1 without Host", "GET /len HTTP/1.1\r\n\r\n", bad400},
      {"two Host fields", "GET /len HTTP/1.1\r\nHost: a\r\nX: 1\r\nhost: a\r\n\r\n", bad400},
      {"two Host fields on HTTP/1.0", "GET /len HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", bad400},
      {"Host with a blank", "GET /len HTTP/1.1\r\nHost: a b\r\n\r\n", bad400},
      {"Host with two colons", "GET /len HTTP/1.1\r\nHost: a:b:c\r\n\r\n", bad400},
      {"Host with an open bracket", "GET /len HTTP/1.1\r\nHost: [::1\r\n\r\n", bad400},
      {"Host with a letter in the port", "GET /len HTTP/1.1\r\nHost: x:8o\r\n\r\n", bad400},
      {"bad Host on HTTP/1.0", "GET /len HTTP/1.0\r\nHost: x:8o\r\n\r\n", bad400},
      {"a good request, then a bad one",
       "GET /len HTTP/1.1\r\nHost: a\r\n\r\nGET /len HTTP/1.1\r\n\r\n", ok + bad400},
      {"a good request, then an unsupported version",
       "GET /len HTTP/1.1\r\nHost: a\r\n\r\nGET /len HTTP/9.9\r\n\r\n", ok + bad505},
  };
  // The only path that reaches the handler in these cases is /len, which neither sets nor reads
  // lastCut, so no reset is needed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(withoutDates(converse(c.input, testHandler)), c.want);
  }
}

// The header block counts from the request line to the final CRLF included.
TEST_F(Http1SessionTest, HeaderBlockLimitIsExact) {
  // Makes a valid request whose header block is exactly `size` bytes by padding one field. The
  // size must be at least 35, the 31 bytes of `head` plus 4 for the ending, or the unsigned
  // subtraction wraps around.
  auto blockOf = [](std::size_t size) {
    std::string head = "GET /len HTTP/1.1\r\nHost: a\r\nX: ";
    // The 4 bytes set aside are the CRLF that ends the X line and the CRLF of the empty line. For
    // 1,052,672 bytes that leaves 1,052,637 of padding.
    std::string block = head + std::string(size - head.size() - 4, 'a') + "\r\n\r\n";
    // Guards the arithmetic above: a block off by one would put the limit checks below on the
    // wrong side.
    EXPECT_EQ(block.size(), size);
    return block;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  const std::string tooLarge =
      "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
      "charset=utf-8\r\nContent-Length: 35\r\nConnection: close\r\n\r\n"
      "431 Request Header Fields Too Large";
  // The session looks for the block's end before it compares the size with the limit, so a block
  // whose last byte is the last one allowed is still served.
  EXPECT_EQ(withoutDates(converse(blockOf(kMaxHeaderBlock), testHandler)), ok);
  // One byte more puts the final LF outside the searched window, so no end is found and the
  // request is refused with 431.
  EXPECT_EQ(withoutDates(converse(blockOf(kMaxHeaderBlock + 1), testHandler)), tooLarge);
  // Bytes of the next request already read do not count against this one.
  EXPECT_EQ(withoutDates(converse("GET /len HTTP/1.1\r\nHost: a\r\n\r\n" + blockOf(kMaxHeaderBlock),
                                  testHandler)),
            ok + ok);
}

}  // namespace
}  // namespace vessard::http

// The HTTP/2 session end to end over loopback TLS: the test server (real session, fixed
// handlers) driven by curl, nghttp, h2load and a raw frame client for misbehaving peers.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/base/file.h"
#include "platform/server/http2_raw_client.h"
#include "platform/server/http2_test_server.h"

namespace vessard::http2::testing {
namespace {

namespace fs = std::filesystem;

struct Command {
  int status = -1;
  std::string out;
};

// Runs a shell command (every client has its own time limit) and collects standard output.
Command run(const std::string& command) {
  Command r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Returns a value, which rules out the ASSERT macros: a read error is recorded as a failure and
// the test goes on with whatever bytes came back.
std::string readFile(const fs::path& path) {
  auto [bytes, err] = readWholeFile(path.string());
  EXPECT_FALSE(err) << err.text();
  return bytes;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Events pile up over the whole process, so a test can compare the count before and after its own
// action.
std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Polls until pred holds, for at most ten seconds; returns whether it did.
template <typename Pred>
bool eventually(Pred pred) {
  // 200 rounds of 50 ms make the ten seconds; the check after the loop covers what happened during
  // the last sleep.
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// One server and one certificate directory serve the whole suite, and the server's counters carry
// over from test to test. Tests therefore measure against values read at their start, and TearDown
// waits for connections and handlers to drain so that nothing leaks into the next one.
class Http2Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A raw client that writes after the server has closed on it must see the write fail,
    // as the server itself does, not die of SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    dir = fs::temp_directory_path() / ("vessard-h2-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ASSERT_TRUE(writeTestCertificate(dir.string()));
    server = new TestServer((dir / "cert.pem").string(), (dir / "key.pem").string());
  }
  static void TearDownTestSuite() {
    delete server;
    fs::remove_all(dir);
  }
  void TearDown() override {
    // Whatever a test did, every connection and handler must end.
    EXPECT_TRUE(eventually([] { return server->openConnections() == 0; }));
    EXPECT_TRUE(eventually([] { return server->runningHandlers() == 0; }));
  }

  static std::string url(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(server->port()) + path;
  }

  static fs::path dir;
  static TestServer* server;
};

fs::path Http2Session::dir;
TestServer* Http2Session::server = nullptr;

TEST_F(Http2Session, AnswersFollowTheWriterRules) {
  fs::path upload = dir / "upload";
  // Bigger than HTTP/2's default window of 65535 bytes. The temporary stream closes at the end of
  // the statement, so the file is complete before curl reads it.
  std::ofstream(upload, std::ios::binary) << patternBytes(300000);
  struct Case {
    const char* name;
    std::string curlArgs;  // after the common ones; the URL comes last
    std::string path;
    int wantCurl;  // curl's exit status
    int wantStatus;
    std::vector<std::string> fields;    // lines the header block must hold
    std::vector<std::string> noFields;  // field names it must not hold
    std::string body;                   // the exact body, or "" with bodyHas
    std::vector<std::string> bodyHas;
  };
  // The two /nolength rows lie on either side of what the session is expected to hold back: 1000
  // bytes are still waiting when the handler returns, so their length can be stated, while 600000
  // must start to flow without one. The /echo rows check only parts of the body, because the
  // handler also lists the fields curl adds by itself.
  const Case cases[] = {
      {"length set",
       "",
       "/bytes/1000000",
       0,
       200,
       {"content-length: 1000000"},
       {},
       patternBytes(1000000),
       {}},
      {"file span",
       "",
       "/file/700001",
       0,
       200,
       {"content-length: 700001"},
       {},
       patternBytes(700001),
       {}},
      {"head has fields only", "-I", "/bytes/5000", 0, 200, {"content-length: 5000"}, {}, "", {}},
      {"empty answer", "", "/empty", 0, 200, {"content-length: 0"}, {}, "", {}},
      {"no-body status", "", "/status/204", 0, 204, {}, {"content-length"}, "", {}},
      {"length of a finished handler",
       "",
       "/nolength/1000",
       0,
       200,
       {"content-length: 1000"},
       {},
       patternBytes(1000),
       {}},
      {"streamed without length",
       "",
       "/nolength/600000",
       0,
       200,
       {},
       {"content-length"},
       patternBytes(600000),
       {}},
      {"connection fields dropped",
       "",
       "/hop",
       0,
       200,
       {"x-mixed-case: Value"},
       {"connection", "keep-alive", "transfer-encoding", "upgrade"},
       "ok",
       {}},
      {"post body dropped",
       "--data-binary @'" + upload.string() + "'",
       "/echo",
       0,
       200,
       {},
       {},
       "",
       {"method=POST\n", "content-length: 300000\n"}},
      {"request as seen",
       "-H 'X-Probe: a b'",
       "/echo?q=%20x",
       0,
       200,
       {},
       {},
       "",
       {"method=GET\n", "proto=HTTP/2.0\n", "version=2.0\n",
        "host=127.0.0.1:" + std::to_string(server->port()) + "\n", "target=/echo?q=%20x\n",
        "path=/echo\n", "query=?q=%20x\n", "remote=127.0.0.1\n", "x-probe: a b\n"}},
      {"write past length cut",
       "",
       "/long",
       0,
       200,
       {"content-length: 10"},
       {},
       patternBytes(10),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path head = dir / "head", body = dir / "body";
    // Without this a curl that wrote nothing would be judged by the previous row's files.
    fs::remove(head);
    fs::remove(body);
    // -k is needed for the self-signed certificate, and --max-time turns a hung answer into a
    // nonzero exit status.
    Command r = run("curl -sk --http2 --max-time 20 -D '" + head.string() + "' -o '" +
                    body.string() + "' " + c.curlArgs + " '" + url(c.path) + "'");
    EXPECT_EQ(r.status, c.wantCurl);
    std::string fields = readFile(head);
    EXPECT_TRUE(fields.starts_with("HTTP/2 " + std::to_string(c.wantStatus))) << fields;
    // No handler here sets a date, so the session has to add it.
    EXPECT_NE(fields.find("\ndate: "), std::string::npos) << fields;
    // The newline in front and the CRLF behind pin the whole line, so content-length: 10 does not
    // match content-length: 1000.
    for (const auto& f : c.fields)
      EXPECT_NE(fields.find("\n" + f + "\r\n"), std::string::npos) << f;
    for (const auto& f : c.noFields) EXPECT_EQ(fields.find("\n" + f + ":"), std::string::npos) << f;
    if (c.wantCurl != 0) continue;
    std::string got = readFile(body);
    if (c.curlArgs == "-I") {
      EXPECT_EQ(got, fields) << "curl -I writes the fields, and there must be nothing more";
    } else if (c.bodyHas.empty()) {
      EXPECT_EQ(got.size(), c.body.size());
      EXPECT_TRUE(got == c.body);
    }
    for (const auto& part : c.bodyHas) EXPECT_NE(got.find(part), std::string::npos) << part;
  }
  auto events = server->events();
  EXPECT_TRUE(contains(events, "file n=700001 err=none"));
  // The handler offered 20 bytes against a declared 10: n counts those accepted, and the handler
  // gets the error although the client got a complete answer.
  EXPECT_TRUE(contains(events, "long n=10 err=http: wrote more than the declared Content-Length"));
}

// Four connections with 20 streams each keep up to 80 requests in flight, 500 per connection over
// the run.
TEST_F(Http2Session, ConcurrentStreamsAllSucceed) {
  Command r = run("timeout 60 h2load -n 2000 -c 4 -m 20 '" + url("/bytes/4096") + "' 2>&1");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("2000 total, 2000 started, 2000 done, 2000 succeeded, 0 failed"),
            std::string::npos)
      << r.out;
}

// The window options are powers of two less one: -w 12 gives a stream 4095 bytes and -W 14 the
// connection 16383, so 3000000 bytes need more than 700 refills. In the second run ten streams of
// 200000 bytes share a connection window of 65535.
TEST_F(Http2Session, SmallWindowsDeliverExactBytes) {
  Command r = run("timeout 60 nghttp -w 12 -W 14 '" + url("/bytes/3000000") + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == patternBytes(3000000)) << r.out.size();
  Command many =
      run("timeout 60 h2load -n 100 -c 2 -m 10 -w 16 -W 16 '" + url("/bytes/200000") + "' 2>&1");
  EXPECT_NE(many.out.find("100 succeeded, 0 failed"), std::string::npos) << many.out;
}

TEST_F(Http2Session, ConnectionCloseBecomesGracefulGoaway) {
  // The big answer is still under way when /close asks to shut down: it must finish.
  Command r = run("timeout 60 nghttp -v -n -w 16 '" + url("/bytes/2000000") + "' '" +
                  url("/close") + "' '" + url("/bytes/100") + "'");
  EXPECT_EQ(r.status, 0);
  // 2147483647 is the highest stream id there is: a GOAWAY with it announces the shutdown while
  // still refusing nothing. The last GOAWAY must name a real stream id, so the number may not
  // appear after it.
  EXPECT_NE(r.out.find("last_stream_id=2147483647"), std::string::npos);
  std::size_t finalGoaway = r.out.rfind("recv GOAWAY");
  ASSERT_NE(finalGoaway, std::string::npos);
  EXPECT_EQ(r.out.find("last_stream_id=2147483647", finalGoaway), std::string::npos)
      << "no final GOAWAY with the last stream id";
  std::size_t ended = 0;
  for (std::size_t at = 0; (at = r.out.find("recv DATA frame", at)) != std::string::npos; ++at) {
    // Looks at the first flags after the frame's name; 0x01 is END_STREAM, expected once for each
    // of the three requests.
    if (r.out.compare(r.out.find("flags=", at), 10, "flags=0x01") == 0) ++ended;
  }
  EXPECT_EQ(ended, 3u) << "every stream ends with its body";
  EXPECT_EQ(r.out.find("RST_STREAM"), std::string::npos);
}

TEST_F(Http2Session, ResetStreamEndsItsHandler) {
  const std::string closed = "stall err=http2: stream closed";
  std::size_t closedBefore = countOf(server->events(), closed);
  std::int64_t before = server->stallProgress();
  RawClient c(server->port());
  ASSERT_TRUE(c.connected());
  // A zero window: the handler fills its buffer and waits for room that never comes.
  ASSERT_TRUE(c.sendPreface({{0x4, 0}}));
  ASSERT_TRUE(c.sendRequest(1, "/stall"));
  // HEADERS are not flow-controlled, so they arrive despite the zero window.
  ASSERT_TRUE(c.waitFor(frameHeaders, 1));
  ASSERT_TRUE(eventually([&] { return server->stallProgress() > before; }));
  // The explicit length keeps the leading zero bytes, at which a plain literal would end.
  ASSERT_TRUE(c.sendFrame(frameRstStream, 0, 1, std::string("\0\0\0\x08", 4)));  // CANCEL
  EXPECT_TRUE(eventually([&] { return countOf(server->events(), closed) == closedBefore + 1; }));
  // Progress grows by what each Write accepted, 64 KiB at a time, so the limit is eight chunks of
  // a 64 MiB answer.
  EXPECT_LE(server->stallProgress() - before, 512 * 1024) << "a stream buffers a bounded amount";
  // The connection itself goes on.
  ASSERT_TRUE(c.sendRequest(3, "/empty"));
  auto answer = c.waitFor(frameHeaders, 3);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->flags & flagEndStream);
}

TEST_F(Http2Session, WaitingHandlerHoldsUpNoStreamBehindIt) {
  std::int64_t before = server->stallProgress();
  RawClient c(server->port());
  ASSERT_TRUE(c.connected());
  // One write, so the three arrive together: the first handler waits for a window that stays
  // shut, and the two behind it must still be answered.
  ASSERT_TRUE(c.sendPreface({{0x4, 0}}));
  ASSERT_TRUE(c.send(RawClient::request(1, "/stall") + RawClient::request(3, "/empty") +
                     RawClient::request(5, "/status/204")));
  // waitFor drops what it does not match, so this relies on stream 3 being answered before stream
  // 5.
  for (std::uint32_t stream : {3u, 5u}) {
    auto answer = c.waitFor(frameHeaders, stream);
    ASSERT_TRUE(answer) << "stream " << stream;
    EXPECT_TRUE(answer->flags & flagEndStream);
  }
  EXPECT_TRUE(eventually([&] { return server->stallProgress() > before; }));
  ASSERT_TRUE(c.sendFrame(frameRstStream, 0, 1, std::string("\0\0\0\x08", 4)));  // CANCEL
}

TEST_F(Http2Session, CutAnswersEndInReset) {
  struct Case {
    const char* path;
    std::size_t wantData;  // DATA bytes before the reset
  };
  const Case cases[] = {{"/short", 50}, {"/throw", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RawClient client(server->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.sendPreface());
    ASSERT_TRUE(client.sendRequest(1, c.path));
    std::size_t data = 0;
    std::optional<Frame> f;
    // Stops at the reset of stream 1 or, with f empty, when the connection ends or falls silent.
    while ((f = client.readFrame()) && !(f->type == frameRstStream && f->stream == 1)) {
      if (f->type == frameData && f->stream == 1) {
        data += f->payload.size();
        EXPECT_FALSE(f->flags & flagEndStream) << "a cut answer looks complete";
      }
    }
    ASSERT_TRUE(f) << "no RST_STREAM";
    EXPECT_EQ(errorCodeOf(*f), 2u);  // INTERNAL_ERROR
    EXPECT_EQ(data, c.wantData);
  }
}

TEST_F(Http2Session, PeerThatNeverReadsCostsBoundedMemory) {
  std::int64_t before = server->stallProgress();
  {
    RawClient c(server->port());
    ASSERT_TRUE(c.connected());
    // Opens both windows as far as they go, so that only the socket limits the server. The
    // connection starts at 65535, and adding 0x7fff0000 gives exactly 0x7fffffff; one more would
    // overflow the window, which HTTP/2 treats as an error.
    ASSERT_TRUE(c.sendPreface({{0x4, 0x7fffffff}}));
    ASSERT_TRUE(c.sendFrame(frameWindowUpdate, 0, 0, std::string("\x7f\xff\x00\x00", 4)));
    ASSERT_TRUE(c.sendRequest(1, "/stall"));
    // Nothing is read: the server fills the socket buffers and must then stop.
    std::int64_t last = -1;
    // Two polls in a row with the same count, past the starting value, are taken to mean that the
    // handler is stuck in Write. last starts at -1, so the first poll cannot pass.
    ASSERT_TRUE(eventually([&] {
      std::int64_t now = server->stallProgress();
      bool still = now == last && now > before;
      last = now;
      return still;
    }));
    EXPECT_LT(server->stallProgress() - before, 48 << 20) << "the 64 MiB answer was buffered";
  }
  // The client is gone by now, its destructor having run at the end of the block; the stuck Write
  // must fail and let the handler leave.
  EXPECT_TRUE(eventually([] { return server->runningHandlers() == 0; }));
}

TEST_F(Http2Session, MisbehavingPeersAreRefused) {
  std::string continuation = RawClient::headerBlock({{"x-pad", std::string(100, 'a')}});
  struct Case {
    const char* name;
    bool preface;
    std::vector<Frame> frames;  // type, flags, stream, payload
    std::string raw;            // sent after the frames
    bool wantReset;             // RST_STREAM on stream 1 and the connection goes on
  };
  // The rows split by scope: broken framing or a wrong stream id costs the connection, while a
  // malformed request costs only its own stream. In the control character row the literal is cut
  // in two because \x01b would be read as the single escape 0x1b.
  std::vector<Case> cases = {
      {"not HTTP/2 at all", false, {}, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {"DATA on stream 0", true, {{frameData, 0, 0, "abc"}}, "", false},
      {"HEADERS on an even stream",
       true,
       {{frameHeaders, flagEndHeaders | flagEndStream, 2,
         RawClient::headerBlock({{":method", "GET"}})}},
       "",
       false},
      {"control character in a value",
       true,
       {{frameHeaders, flagEndHeaders | flagEndStream, 1,
         RawClient::headerBlock({{":method", "GET"},
                                 {":scheme", "https"},
                                 {":authority", "x"},
                                 {":path", "/empty"},
                                 {"referer",
                                  "a\x01"
                                  "b"}})}},
       "",
       true},
      {"missing :path",
       true,
       {{frameHeaders, flagEndHeaders | flagEndStream, 1,
         RawClient::headerBlock({{":method", "GET"}, {":scheme", "https"}})}},
       "",
       true},
  };
  Case endless{"endless CONTINUATION",
               true,
               {{frameHeaders, 0, 1, RawClient::headerBlock({{":method", "GET"}})}},
               "",
               false};
  // No frame carries END_HEADERS, so the header block stays open. Each payload is 108 bytes (a
  // zero byte, two length bytes, 5 for the name, 100 for the value), 5400 in all.
  for (int i = 0; i < 50; ++i) endless.frames.push_back({frameContinuation, 0, 1, continuation});
  cases.push_back(endless);
  Case resets{"rapid resets", true, {}, "", false};
  // Odd ids from 1 to 2999, the kind a client may open, give 1500 requests, each cancelled right
  // after it is sent.
  for (std::uint32_t id = 1; id < 2 * 1500; id += 2) {
    resets.frames.push_back({frameHeaders, flagEndHeaders | flagEndStream, id,
                             RawClient::headerBlock({{":method", "GET"},
                                                     {":scheme", "https"},
                                                     {":authority", "x"},
                                                     {":path", "/empty"}})});
    resets.frames.push_back({frameRstStream, 0, id, std::string("\0\0\0\x08", 4)});
  }
  cases.push_back(resets);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RawClient client(server->port());
      ASSERT_TRUE(client.connected());
      if (c.preface) {
        ASSERT_TRUE(client.sendPreface());
      }
      for (const Frame& f : c.frames) {
        // The server may hang up before the list is through; a failed write is then the expected
        // outcome, not an error.
        if (!client.sendFrame(f.type, f.flags, f.stream, f.payload)) break;  // already refused
      }
      if (!c.raw.empty()) client.send(c.raw);
      if (c.wantReset) {
        auto reset = client.waitFor(frameRstStream, 1);
        ASSERT_TRUE(reset);
        // A new stream shows that only stream 1 was given up.
        ASSERT_TRUE(client.sendRequest(3, "/empty"));
        EXPECT_TRUE(client.waitFor(frameHeaders, 3));
      } else {
        EXPECT_TRUE(client.waitForClose()) << "the server keeps a broken connection open";
      }
    }
    // Checked per row, after the client's block has closed, so a leaked connection is reported
    // under its own name.
    EXPECT_TRUE(eventually([] { return server->openConnections() == 0; }));
  }
}

}  // namespace
}  // namespace vessard::http2::testing

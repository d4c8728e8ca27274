// The answer rules both protocols share, seen from the client: one table of handler answers,
// each sent through the HTTP/1.1 writer (an in-memory connection) and the HTTP/2 writer (the
// test server over TLS, read frame by frame), and what each client receives compared with the
// one expected answer: status, declared length, body, the handler's own fields, and whether
// the connection ends after it.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/http/answer_rules.h"
#include "platform/http1/test_stream_transport.h"
#include "platform/server/http2_raw_client.h"
#include "platform/server/http2_test_server.h"
#include "tests/support/temp_files.h"

namespace vessard::http {
namespace {

using http2::testing::RawClient;
using http2::testing::TestServer;

// The answer as a client sees it, in terms both protocols share. Framing is each protocol's
// own (HTTP/1.1 chunks a body of unknown length, HTTP/2 may state the length of a body it
// holds whole), so a "Content-Length" that only repeats the size of the body received is
// left out; one that stands without its body (HEAD, 304) stays. What a rule did to a declared
// length shows in the body: cut to it, or sent whole when it did not count.
struct Seen {
  int status = 0;
  std::string length;  // the "Content-Length" received, unless it is the body's size
  std::string body;
  std::string fields;  // the handler's "x-" fields, "name: value;" with lower-cased names
  bool closes = false;
};

bool operator==(const Seen& a, const Seen& b) {
  return a.status == b.status && a.length == b.length && a.body == b.body && a.fields == b.fields &&
         a.closes == b.closes;
}

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{" << s.status << ", length \"" << s.length << "\", body \"" << s.body
             << "\", fields \"" << s.fields << "\", " << (s.closes ? "closes" : "stays open")
             << "}";
}

net::awaitable<void> answer(ResponseWriter& w, const Request& r) {
  Headers& h = w.Header();
  const std::string& p = r.path;
  if (p == "/length") {
    h.set("Content-Length", "5");
    (void)co_await w.Write("hello");
  } else if (p == "/blank-length") {
    h.set("Content-Length", " 5");
    (void)co_await w.Write("hello world");
  } else if (p == "/bad-length") {
    h.set("Content-Length", "5x");
    (void)co_await w.Write("hello world");
  } else if (p == "/two-lengths") {
    h.add("Content-Length", "3");
    h.add("Content-Length", "9");
    (void)co_await w.Write("hello");
  } else if (p == "/no-content") {
    w.WriteHeader(204);
    (void)co_await w.Write("dropped");
  } else if (p == "/not-modified") {
    h.set("Content-Length", "5");
    w.WriteHeader(304);
  } else if (p == "/unknown-length") {
    w.WriteHeader(404);
    (void)co_await w.Write("missing");
  } else if (p == "/close") {
    h.set("Connection", "close");
    h.set("Content-Length", "3");
    (void)co_await w.Write("bye");
  } else if (p == "/close-token") {
    h.set("Connection", "keep-alive, Close");
    h.set("Content-Length", "3");
    (void)co_await w.Write("bye");
  } else if (p == "/close-after") {
    closeAfterAnswer(h, r);
    w.WriteHeader(403);
  } else if (p == "/field") {
    h.set("X-Probe", "a b");
    h.set("Content-Length", "2");
    (void)co_await w.Write("ok");
  }
}

// Leaves out a length that only repeats the body's size.
Seen normalised(Seen s) {
  if (s.length == std::to_string(s.body.size())) s.length.clear();
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = lowerAscii(c);
  return s;
}

// What an HTTP/1.1 client sees: the request, then a second one that is answered only when the
// connection stays open.
Seen overHttp1(const std::string& method, const std::string& path) {
  std::string out = converse(method + " " + path + " HTTP/1.1\r\nHost: a\r\n\r\n" +
                                 "GET /length HTTP/1.1\r\nHost: a\r\n\r\n",
                             answer);
  Seen s;
  std::size_t headEnd = out.find("\r\n\r\n");
  if (headEnd == std::string::npos) return s;
  std::string head = out.substr(0, headEnd + 2);
  std::string rest = out.substr(headEnd + 4);
  s.status = std::atoi(head.substr(9, 3).c_str());
  bool chunked = false;
  for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
    std::size_t end = head.find("\r\n", at);
    std::string line = head.substr(at, end - at);
    at = end + 2;
    std::size_t colon = line.find(':');
    std::string name = lower(line.substr(0, colon));
    std::string value(trimBlanks(std::string_view(line).substr(colon + 1)));
    if (name == "content-length") s.length = value;
    if (name == "transfer-encoding") chunked = value == "chunked";
    if (name.starts_with("x-")) s.fields += name + ": " + value + ";";
  }
  if (method != "HEAD" && statusAllowsBody(s.status)) {
    if (chunked) {
      for (;;) {
        std::size_t lineEnd = rest.find("\r\n");
        std::size_t n = std::strtoul(rest.substr(0, lineEnd).c_str(), nullptr, 16);
        s.body += rest.substr(lineEnd + 2, n);
        rest.erase(0, lineEnd + 2 + n + 2);
        if (n == 0) break;
      }
    } else {
      std::size_t n = static_cast<std::size_t>(std::atoll(s.length.c_str()));
      s.body = rest.substr(0, n);
      rest.erase(0, n);
    }
  }
  s.closes = rest.empty();
  return normalised(s);
}

// The fields of one HPACK header block.
std::vector<std::pair<std::string, std::string>> decodeBlock(nghttp2_hd_inflater* inflater,
                                                             const std::string& block) {
  std::vector<std::pair<std::string, std::string>> out;
  auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
  std::size_t left = block.size();
  for (;;) {
    nghttp2_nv nv;
    int flags = 0;
    ssize_t used = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, left, 1);
    if (used < 0) break;
    in += used;
    left -= static_cast<std::size_t>(used);
    if (flags & NGHTTP2_HD_INFLATE_EMIT) {
      out.emplace_back(std::string(reinterpret_cast<char*>(nv.name), nv.namelen),
                       std::string(reinterpret_cast<char*>(nv.value), nv.valuelen));
    }
    if (flags & NGHTTP2_HD_INFLATE_FINAL) {
      nghttp2_hd_inflate_end_headers(inflater);
      break;
    }
    if (used == 0 && left == 0) break;
  }
  return out;
}

// What an HTTP/2 client sees: the frames of stream 1, and a GOAWAY for the graceful close.
Seen overHttp2(int port, const std::string& method, const std::string& path) {
  Seen s;
  RawClient client(port);
  if (!client.connected() || !client.sendPreface() || !client.sendRequest(1, path, {}, method)) {
    return s;
  }
  nghttp2_hd_inflater* inflater = nullptr;
  if (nghttp2_hd_inflate_new(&inflater) != 0) return s;
  for (bool ended = false; !ended;) {
    auto frame = client.readFrame();
    if (!frame) break;
    if (frame->type == http2::testing::frameGoaway) s.closes = true;
    if (frame->stream != 1) continue;
    if (frame->type == http2::testing::frameHeaders) {
      for (const auto& [name, value] : decodeBlock(inflater, frame->payload)) {
        if (name == ":status") s.status = std::atoi(value.c_str());
        if (name == "content-length") s.length = value;
        if (name.starts_with("x-")) s.fields += name + ": " + value + ";";
      }
    } else if (frame->type == http2::testing::frameData) {
      s.body += frame->payload;
    } else if (frame->type == http2::testing::frameRstStream) {
      break;
    }
    ended = (frame->flags & http2::testing::flagEndStream) != 0;
  }
  nghttp2_hd_inflate_del(inflater);
  return normalised(s);
}

TEST(SharedAnswerRules, BothProtocolsSendTheSameAnswer) {
  // A raw client writing after the server closed on it must see the write fail, not die.
  signal(SIGPIPE, SIG_IGN);
  vessard::testing::TempDir dir;
  ASSERT_TRUE(http2::testing::writeTestCertificate(dir.path()));
  TestServer server(dir.path("cert.pem"), dir.path("key.pem"), 0, 1, answer);

  struct Case {
    const char* name;
    const char* method;
    const char* path;
    Seen want;
    // A body offered past its length also ends an HTTP/1.x connection, which has no stream
    // of its own to end; HTTP/2 ends only the stream.
    bool overlongClosesHttp1 = false;
  } cases[] = {
      {"declared length", "GET", "/length", {200, "", "hello", "", false}},
      {"length with blanks around it cuts",
       "GET",
       "/blank-length",
       {200, "", "hello", "", false},
       true},
      {"malformed length does not count",
       "GET",
       "/bad-length",
       {200, "", "hello world", "", false}},
      {"the first of two lengths counts", "GET", "/two-lengths", {200, "", "hel", "", false}, true},
      {"204 carries no body", "GET", "/no-content", {204, "", "", "", false}},
      {"304 keeps the length, sends no body", "GET", "/not-modified", {304, "5", "", "", false}},
      {"no length: the body still arrives",
       "GET",
       "/unknown-length",
       {404, "", "missing", "", false}},
      {"HEAD: the length, no body", "HEAD", "/length", {200, "5", "", "", false}},
      {"Connection: close", "GET", "/close", {200, "", "bye", "", true}},
      {"close among other tokens", "GET", "/close-token", {200, "", "bye", "", true}},
      {"closeAfterAnswer on 1.1 and 2", "GET", "/close-after", {403, "", "", "", true}},
      {"the handler's own fields", "GET", "/field", {200, "", "ok", "x-probe: a b;", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen http1 = c.want;
    http1.closes = c.want.closes || c.overlongClosesHttp1;
    EXPECT_EQ(overHttp1(c.method, c.path), http1) << "HTTP/1.1";
    EXPECT_EQ(overHttp2(server.port(), c.method, c.path), c.want) << "HTTP/2";
  }
}

}  // namespace
}  // namespace vessard::http

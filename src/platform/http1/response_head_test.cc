/*
 * Compares complete answer heads, byte for byte, with the text expected for a status, a set of
 * fields and a kind of request. The clock's line is cut out first so that the rest can be matched
 * exactly, including the order of the fields. The framing returned is checked beside the text,
 * since a head that promises one framing while the caller is told another would break the
 * connection. A separate test covers a date set by the handler, where nothing needs cutting.
 */
#include "platform/http1/response_head.h"

#include <gtest/gtest.h>

namespace vessard::http {
namespace {

// The head without its "Date" line, which changes every second.
std::string withoutDate(std::string head) {
  // Fails the test when no date was written, so each table row also proves that the server adds
  // one.
  std::size_t at = head.find("Date: ");
  EXPECT_NE(at, std::string::npos) << head;
  // The count runs from the name through the line's CRLF, so the lines before and after it join
  // without a gap.
  if (at != std::string::npos) head.erase(at, head.find("\r\n", at) + 2 - at);
  return head;
}

// The requests the table below answers.
constexpr RequestTraits kGet{false, 1, true};
// The values are head, minor version and keepAlive, in that order. This one asks to stay open,
// which shows that a body of unknown length closes the connection all the same.
constexpr RequestTraits kGetHttp10KeepAlive{false, 0, true};
constexpr RequestTraits kGetHttp10{false, 0, false};
constexpr RequestTraits kHead{true, 1, true};
constexpr RequestTraits kGetClientClose{false, 1, false};

// Fields are added in list order, which the expected text relies on.
Headers fields(std::initializer_list<std::pair<const char*, const char*>> list) {
  Headers h;
  for (auto& [n, v] : list) h.add(n, v);
  return h;
}

TEST(AppendResponseHead, FramingTable) {
  // The expected values for the BodyFraming members of the same meaning; a length of -1 means none
  // was declared.
  struct Framing {
    bool chunked;
    bool closeAfter;
    std::int64_t length;
  };
  struct Case {
    const char* name;
    int status;
    Headers fields;
    RequestTraits request;
    // True stands for a handler that returned without a body. With no length set, this decides
    // between "Content-Length: 0" and chunks on HTTP/1.1.
    bool finished;
    const char* want;
    Framing framing;
  };
  // The server's fields follow the handler's, so in the "handler close" row Connection stands
  // before Content-Length. In the malformed row "12x" counts as no length: the field is skipped
  // and the finished answer gets a zero instead. In the blanking row CR and LF each become a
  // space, which leaves two spaces before "Set-Cookie" and no extra line.
  Case cases[] = {
      {"empty answer gets a zero length", 200, Headers(), kGet, true,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Framing{false, false, 0}},
      {"body of unknown length is chunked", 200, fields({{"Content-Type", "text/plain"}}), kGet,
       false, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n",
       Framing{true, false, -1}},
      {"HTTP/1.0 body of unknown length closes", 200, Headers(), kGetHttp10KeepAlive, false,
       "HTTP/1.0 200 OK\r\n\r\n", Framing{false, true, -1}},
      {"HTTP/1.0 keep-alive is confirmed", 404, Headers(), kGetHttp10KeepAlive, true,
       "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n",
       Framing{false, false, 0}},
      {"HTTP/1.0 without keep-alive", 200, fields({{"Content-Length", "3"}}), kGetHttp10, false,
       "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n", Framing{false, true, 3}},
      {"HEAD gets no length of ours", 200, Headers(), kHead, true, "HTTP/1.1 200 OK\r\n\r\n",
       Framing{false, false, -1}},
      {"HEAD keeps the handler's length", 200, fields({{"Content-Length", "10"}}), kHead, true,
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", Framing{false, false, 10}},
      {"304 gets no length", 304, Headers(), kGet, true, "HTTP/1.1 304 Not Modified\r\n\r\n",
       Framing{false, false, -1}},
      {"204 is never chunked", 204, Headers(), kGet, false, "HTTP/1.1 204 No Content\r\n\r\n",
       Framing{false, false, -1}},
      {"handler close", 403, fields({{"Connection", "close"}}), kGet, true,
       "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
       Framing{false, true, 0}},
      {"client close", 200, fields({{"Content-Length", "0"}}), kGetClientClose, true,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       Framing{false, true, 0}},
      {"malformed length is dropped", 200, fields({{"Content-Length", "12x"}}), kGet, true,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Framing{false, false, 0}},
      {"names as set, CR and LF blanked", 301,
       fields({{"location", "/a\r\nSet-Cookie: x"}, {"X-A\nB", "v"}}), kGet, true,
       "HTTP/1.1 301 Moved Permanently\r\nlocation: /a  Set-Cookie: x\r\nX-A B: v\r\n"
       "Content-Length: 0\r\n\r\n",
       Framing{false, false, 0}},
      {"status without a reason phrase", 299, Headers(), kGet, true,
       "HTTP/1.1 299 \r\nContent-Length: 0\r\n\r\n", Framing{false, false, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The head is appended, so each case needs an empty string.
    std::string out;
    BodyFraming f = appendResponseHead(out, c.status, c.fields, c.request, c.finished);
    EXPECT_EQ(withoutDate(out), c.want);
    EXPECT_EQ(f.chunked, c.framing.chunked);
    EXPECT_EQ(f.closeAfter, c.framing.closeAfter);
    EXPECT_EQ(f.contentLength, c.framing.length);
  }
}

TEST(AppendResponseHead, KeepsTheHandlersDate) {
  Headers h;
  h.set("Date", "Thu, 01 Jan 1970 00:00:00 GMT");
  std::string out;
  (void)appendResponseHead(out, 200, h, {}, true);
  // The whole head is compared with its date in place, so a second Date line from the clock would
  // fail here. The default traits mean a kept-alive HTTP/1.1 request other than HEAD, hence the
  // zero length and no Connection field.
  EXPECT_EQ(out,
            "HTTP/1.1 200 OK\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace vessard::http

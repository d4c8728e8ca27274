#include "platform/http1/response_head.h"

#include <gtest/gtest.h>

namespace vessard::http {
namespace {

// The head without its "Date" line, which changes every second.
std::string withoutDate(std::string head) {
  std::size_t at = head.find("Date: ");
  EXPECT_NE(at, std::string::npos) << head;
  if (at != std::string::npos) head.erase(at, head.find("\r\n", at) + 2 - at);
  return head;
}

TEST(AppendResponseHead, FramingTable) {
  struct Case {
    const char* name;
    int status;
    Headers fields;
    RequestTraits request;
    bool finished;
    const char* want;
    bool chunked;
    bool closeAfter;
    std::int64_t length;
  };
  auto fields = [](std::initializer_list<std::pair<const char*, const char*>> list) {
    Headers h;
    for (auto& [n, v] : list) h.add(n, v);
    return h;
  };
  Case cases[] = {
      {"empty answer gets a zero length",
       200,
       {},
       {false, 1, true},
       true,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       false,
       false,
       0},
      {"body of unknown length is chunked",
       200,
       fields({{"Content-Type", "text/plain"}}),
       {false, 1, true},
       false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n",
       true,
       false,
       -1},
      {"HTTP/1.0 body of unknown length closes",
       200,
       {},
       {false, 0, true},
       false,
       "HTTP/1.0 200 OK\r\n\r\n",
       false,
       true,
       -1},
      {"HTTP/1.0 keep-alive is confirmed",
       404,
       {},
       {false, 0, true},
       true,
       "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n",
       false,
       false,
       0},
      {"HTTP/1.0 without keep-alive",
       200,
       fields({{"Content-Length", "3"}}),
       {false, 0, false},
       false,
       "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n",
       false,
       true,
       3},
      {"HEAD gets no length of ours",
       200,
       {},
       {true, 1, true},
       true,
       "HTTP/1.1 200 OK\r\n\r\n",
       false,
       false,
       -1},
      {"HEAD keeps the handler's length",
       200,
       fields({{"Content-Length", "10"}}),
       {true, 1, true},
       true,
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
       false,
       false,
       10},
      {"304 gets no length",
       304,
       {},
       {false, 1, true},
       true,
       "HTTP/1.1 304 Not Modified\r\n\r\n",
       false,
       false,
       -1},
      {"204 is never chunked",
       204,
       {},
       {false, 1, true},
       false,
       "HTTP/1.1 204 No Content\r\n\r\n",
       false,
       false,
       -1},
      {"handler close",
       403,
       fields({{"Connection", "close"}}),
       {false, 1, true},
       true,
       "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
       false,
       true,
       0},
      {"client close",
       200,
       fields({{"Content-Length", "0"}}),
       {false, 1, false},
       true,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       false,
       true,
       0},
      {"malformed length is dropped",
       200,
       fields({{"Content-Length", "12x"}}),
       {false, 1, true},
       true,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
       false,
       false,
       0},
      {"names as set, CR and LF blanked",
       301,
       fields({{"location", "/a\r\nSet-Cookie: x"}, {"X-A\nB", "v"}}),
       {false, 1, true},
       true,
       "HTTP/1.1 301 Moved Permanently\r\nlocation: /a  Set-Cookie: x\r\nX-A B: v\r\n"
       "Content-Length: 0\r\n\r\n",
       false,
       false,
       0},
      {"status without a reason phrase",
       299,
       {},
       {false, 1, true},
       true,
       "HTTP/1.1 299 \r\nContent-Length: 0\r\n\r\n",
       false,
       false,
       0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    BodyFraming f = appendResponseHead(out, c.status, c.fields, c.request, c.finished);
    EXPECT_EQ(withoutDate(out), c.want);
    EXPECT_EQ(f.chunked, c.chunked);
    EXPECT_EQ(f.closeAfter, c.closeAfter);
    EXPECT_EQ(f.contentLength, c.length);
  }
}

TEST(AppendResponseHead, KeepsTheHandlersDate) {
  Headers h;
  h.set("Date", "Thu, 01 Jan 1970 00:00:00 GMT");
  std::string out;
  (void)appendResponseHead(out, 200, h, {}, true);
  EXPECT_EQ(out,
            "HTTP/1.1 200 OK\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace vessard::http

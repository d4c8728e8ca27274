#include "platform/content/multipart_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace vessard::content {
namespace {

// The head counted without writing it is as long as the head written, for numbers of every
// width, first and later parts, with and without a part type.
TEST(MultipartLayout, CountedHeadsMatchWrittenOnes) {
  struct Case {
    const char* name;
    std::int64_t size;
    std::string type;
    ByteRange range;
    std::string want;  // for the first part; a later part adds CRLF in front
  } cases[] = {
      {"one-digit numbers",
       10,
       "t/x",
       {0, 1},
       "--B\r\nContent-Range: bytes 0-0/10\r\nContent-Type: t/x\r\n\r\n"},
      {"widths differ",
       123456789,
       "application/octet-stream",
       {99, 99901},
       "--B\r\nContent-Range: bytes 99-99999/123456789\r\n"
       "Content-Type: application/octet-stream\r\n\r\n"},
      {"no part type", 1000, "", {10, 990}, "--B\r\nContent-Range: bytes 10-999/1000\r\n\r\n"},
      {"largest numbers",
       INT64_MAX,
       "a",
       {INT64_MAX - 1, 1},
       "--B\r\nContent-Range: bytes 9223372036854775806-9223372036854775806/"
       "9223372036854775807\r\nContent-Type: a\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultipartLayout layout(c.size, c.type, "B");
    for (bool first : {true, false}) {
      std::string head = "kept";
      layout.appendPartHead(head, c.range, first);
      EXPECT_EQ(head, "kept" + (first ? "" : std::string("\r\n")) + c.want);
      EXPECT_EQ(layout.partHeadLength(c.range, first), static_cast<std::int64_t>(head.size() - 4));
    }
  }
}

TEST(MultipartLayout, BodyLengthAddsHeadsRangesAndClosing) {
  MultipartLayout layout(1000, "t", "0123456789");
  EXPECT_EQ(layout.contentType(), "multipart/byteranges; boundary=0123456789");
  EXPECT_EQ(layout.closing(), "\r\n--0123456789--\r\n");
  std::string value = "bytes=0-0,10-19,-5";
  std::string body;
  bool first = true;
  ByteRangeWalk walk(value, 1000);
  for (ByteRange r; walk.next(r); first = false) {
    layout.appendPartHead(body, r, first);
    body.append(static_cast<std::size_t>(r.length), 'x');
  }
  body += layout.closing();
  EXPECT_EQ(layout.bodyLength(ByteRangeWalk(value, 1000)), static_cast<std::int64_t>(body.size()));
}

}  // namespace
}  // namespace vessard::content

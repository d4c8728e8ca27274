/*
 * Checks how a body reaches the writer when the file changes size under it, when it is too large
 * for one buffer and when the client goes. Writers derived from the recording ones act inside
 * WriteHeader or Write, so a change falls at a known point of the answer. The length fixed at the
 * start is an upper bound: a shorter file cuts the body, a longer one adds nothing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/content/serve_content.h"
#include "platform/content/serve_content_fixture.h"

namespace vessard::content {
namespace {

using namespace contenttest;

TEST_F(ServeContentTest, FileChangingUnderTheAnswer) {
  const std::string content = pattern(200 * 1024);
  struct Case {
    const char* name;
    std::string range;
    off_t newSize;  // the file is cut or grown to this
    std::string body;
  };
  // Cut to 100000, the range 1000-150000 yields bytes 1000 to 99999, that is 99000. Grown to
  // 300000, the range 204000- still ends at 204799 and yields 800.
  const Case cases[] = {
      {"shrinks, whole file", "", 100000, content.substr(0, 100000)},
      {"shrinks to nothing", "", 0, ""},
      {"shrinks into a range", "bytes=1000-150000", 100000, content.substr(1000, 99000)},
      {"shrinks before a range", "bytes=150000-", 100000, ""},
      {"grows, whole file", "", 300000, content},
      {"grows, open range", "bytes=204000-", 300000, content.substr(204000)},
  };
  for (const Case& c : cases) {
    for (Kind k : kinds) {
      SCOPED_TRACE(std::string(c.name) + ", " + kindName(k));
      std::string path = writeFile("changing", content);
      auto change = [&] { ASSERT_EQ(::truncate(path.c_str(), c.newSize), 0); };
      std::unique_ptr<RecordingWriter> w;
      if (k == Kind::spans) {
        w = std::make_unique<ChangingWriter<RecordingFileSpanWriter>>(change);
      } else {
        w = std::make_unique<ChangingWriter<RecordingWriter>>(change);
      }
      Fields fields;
      if (!c.range.empty()) fields.emplace_back("Range", c.range);
      serve(*w, path, "GET", fields);
      EXPECT_EQ(w->status, c.range.empty() ? 200 : 206);
      EXPECT_EQ(w->body.size(), c.body.size());
      EXPECT_TRUE(w->body == c.body);
    }
  }
}

// Records the largest single Write, to show the body is copied in bounded pieces.
class LargestWriteWriter : public RecordingWriter {
 public:
  boost::asio::awaitable<http::WriteResult> Write(std::string_view bytes) override {
    largest = std::max(largest, bytes.size());
    co_return co_await RecordingWriter::Write(bytes);
  }
  std::size_t largest = 0;
};

TEST_F(ServeContentTest, CopiesInBoundedPieces) {
  // Sixteen times 64 KiB and 17 bytes over, so the copy cannot end on a full piece.
  const std::string content = pattern(1024 * 1024 + 17);
  std::string path = writeFile("large", content);
  LargestWriteWriter w;
  serve(w, path, "GET", {});
  EXPECT_TRUE(w.body == content);
  EXPECT_LE(w.largest, 64u * 1024);
}

TEST_F(ServeContentTest, StopsWritingWhenTheClientGoes) {
  const std::string content = pattern(300 * 1024);
  std::string path = writeFile("gone", content);
  for (const char* range : {"", "bytes=0-", "bytes=0-99,200-299,100000-"}) {
    for (Kind k : kinds) {
      SCOPED_TRACE(std::string(range) + ", " + kindName(k));
      auto w = makeWriter(k);
      // The writer takes 50 bytes and then fails. With several ranges that point lies inside the
      // first part's fields, as the delimiter line alone takes 34 bytes. A single write call shows
      // that nothing further is tried.
      w->failAfter = 50;
      Fields fields;
      if (*range) fields.emplace_back("Range", range);
      serve(*w, path, "GET", fields);
      EXPECT_EQ(w->body.size(), 50u);
      EXPECT_EQ(w->writeCalls, 1);
    }
  }
}

}  // namespace
}  // namespace vessard::content

#include "platform/content/serve_content.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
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

struct Part {
  std::string contentRange;
  std::string data;
  friend bool operator==(const Part&, const Part&) = default;
};

// Reads a multipart/byteranges body back the way a client would: by its delimiters. Fails the
// test on any framing fault.
std::vector<Part> parseMultipart(const std::string& contentType, const std::string& body) {
  std::vector<Part> parts;
  const std::string prefix = "multipart/byteranges; boundary=";
  EXPECT_EQ(contentType.substr(0, prefix.size()), prefix);
  std::string boundary = contentType.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 30u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string first = "--" + boundary + "\r\n";
  if (body.compare(0, first.size(), first) != 0) {
    ADD_FAILURE() << "body does not open with the boundary";
    return parts;
  }
  std::string delimiter = "\r\n--" + boundary;
  std::size_t pos = first.size();
  while (true) {
    std::size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) {
      ADD_FAILURE() << "part without end of fields";
      return parts;
    }
    Part part;
    std::string fields = body.substr(pos, headEnd + 2 - pos);
    for (std::size_t at = 0; at < fields.size();) {
      std::size_t eol = fields.find("\r\n", at);
      std::string line = fields.substr(at, eol - at);
      at = eol + 2;
      auto colon = line.find(": ");
      std::string name = line.substr(0, colon), value = line.substr(colon + 2);
      if (name == "Content-Range") {
        part.contentRange = value;
      } else {
        EXPECT_EQ(name, "Content-Type");
        EXPECT_EQ(value, configuredType);
      }
    }
    std::size_t dataEnd = body.find(delimiter, headEnd + 4);
    if (dataEnd == std::string::npos) {
      ADD_FAILURE() << "part without closing delimiter";
      return parts;
    }
    part.data = body.substr(headEnd + 4, dataEnd - headEnd - 4);
    parts.push_back(part);
    pos = dataEnd + delimiter.size();
    if (body.compare(pos, 4, "--\r\n") == 0) {
      EXPECT_EQ(pos + 4, body.size()) << "bytes after the closing delimiter";
      return parts;
    }
    if (body.compare(pos, 2, "\r\n") != 0) {
      ADD_FAILURE() << "delimiter not followed by a line end";
      return parts;
    }
    pos += 2;
  }
}

struct MultipartCase {
  const char* name;
  std::string content;
  std::string range;
  std::vector<Part> parts;
};

TEST_F(ServeContentTest, MultipartBodiesParseBack) {
  const MultipartCase cases[] = {
      {"two single bytes", "abcd", "bytes=0-0,2-2", {{"bytes 0-0/4", "a"}, {"bytes 2-2/4", "c"}}},
      {"request order, all three forms",
       "0123456789",
       "bytes=5-,0-1,-2",
       {{"bytes 5-9/10", "56789"}, {"bytes 0-1/10", "01"}, {"bytes 8-9/10", "89"}}},
      {"overlap within the size",
       "0123456789",
       "bytes=0-3,2-5",
       {{"bytes 0-3/10", "0123"}, {"bytes 2-5/10", "2345"}}},
      {"dropped piece leaves two",
       "abcd",
       "bytes=1-1, 20-30 ,3-3",
       {{"bytes 1-1/4", "b"}, {"bytes 3-3/4", "d"}}},
      {"data that looks like framing",
       "\r\n--\r\n\r\n--",
       "bytes=0-2,5-9",
       {{"bytes 0-2/10", "\r\n-"}, {"bytes 5-9/10", "\n\r\n--"}}},
  };
  for (const MultipartCase& c : cases) {
    for (Kind k : kinds) {
      SCOPED_TRACE(std::string(c.name) + ", " + kindName(k));
      std::string path = writeFile("multipart", c.content);
      auto w = makeWriter(k);
      serve(*w, path, "GET", {{"Range", c.range}});
      EXPECT_EQ(w->status, 206);
      expectFields(*w, {{"Accept-Ranges", "bytes"},
                        {"Content-Length", std::to_string(w->body.size())},
                        {"Content-Range", absent}});
      EXPECT_EQ(parseMultipart(std::string(w->sentFields->get("Content-Type")), w->body), c.parts);
      if (k == Kind::spans) {
        EXPECT_EQ(static_cast<RecordingFileSpanWriter&>(*w).fileSpans,
                  static_cast<int>(c.parts.size()));
      }
    }
  }
}

TEST_F(ServeContentTest, BoundariesDiffer) {
  std::string path = writeFile("boundary", "abcd");
  RecordingWriter a, b;
  serve(a, path, "GET", {{"Range", "bytes=0-0,2-2"}});
  serve(b, path, "GET", {{"Range", "bytes=0-0,2-2"}});
  EXPECT_NE(a.sentFields->get("Content-Type"), b.sentFields->get("Content-Type"));
}

// The answer's fields with the multipart boundary blanked out, which differs per answer.
Fields comparableFields(const RecordingWriter& w) {
  Fields out;
  for (const auto& [name, value] : w.sentFields->fields()) {
    auto cut = value.find("boundary=");
    out.emplace_back(name, cut == std::string::npos ? value : value.substr(0, cut));
  }
  return out;
}

TEST_F(ServeContentTest, HeadAnswersLikeGetWithoutBody) {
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
      EXPECT_EQ(head->writeCalls, 0);
    }
  }
}

TEST_F(ServeContentTest, DirectoryIsNotFound) {
  std::string path = dir + "/sub";
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  made.push_back(path);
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
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The write end stays open, so opening the read end by name does not block.
  std::string readEnd = "/proc/self/fd/" + std::to_string(fds[0]);
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    RecordingWriter w;
    serve(w, readEnd, method, {{"Range", "bytes=0-0"}});
    EXPECT_EQ(w.status, 500);
    expectFields(w, {{"Content-Type", "text/plain; charset=utf-8"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Content-Length", "18"},
                     {"Accept-Ranges", absent}});
    EXPECT_EQ(w.body, std::string(method) == "GET" ? "seeker can't seek\n" : "");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// A writer that changes the file the moment the status is fixed, after the size was taken.
template <class Base>
class ChangingWriter : public Base {
 public:
  explicit ChangingWriter(std::function<void()> change) : change(std::move(change)) {}
  void WriteHeader(int code) override {
    change();
    Base::WriteHeader(code);
  }

 private:
  std::function<void()> change;
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

TEST_F(ServeContentTest, FileChangingUnderTheAnswer) {
  const std::string content = pattern(200 * 1024);
  struct Case {
    const char* name;
    std::string range;
    off_t newSize;  // the file is cut or grown to this
    std::string body;
  };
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

TEST_F(ServeContentTest, MultipartEndsShortWhenTheFileShrinks) {
  const std::string content = pattern(200 * 1024);
  for (Kind k : kinds) {
    SCOPED_TRACE(kindName(k));
    std::string path = writeFile("shrinking", content);
    auto change = [&] { ASSERT_EQ(::truncate(path.c_str(), 100000), 0); };
    std::unique_ptr<RecordingWriter> w;
    if (k == Kind::spans) {
      w = std::make_unique<ChangingWriter<RecordingFileSpanWriter>>(change);
    } else {
      w = std::make_unique<ChangingWriter<RecordingWriter>>(change);
    }
    serve(*w, path, "GET", {{"Range", "bytes=0-9,150000-150009,20-29"}});
    EXPECT_EQ(w->status, 206);
    std::string type(w->sentFields->get("Content-Type"));
    std::string boundary = type.substr(type.find('=') + 1);
    // The first part whole, the second part's fields, and nothing after them.
    std::string secondHead = "\r\n--" + boundary +
                             "\r\nContent-Range: bytes 150000-150009/204800\r\n"
                             "Content-Type: application/x-test\r\n\r\n";
    ASSERT_GE(w->body.size(), secondHead.size());
    EXPECT_EQ(w->body.substr(w->body.size() - secondHead.size()), secondHead);
    EXPECT_LT(w->body.size(), std::stoul(std::string(w->sentFields->get("Content-Length"))));
  }
}

// Records the largest single Write, to show the body is copied in bounded pieces.
class LargestWriteWriter : public RecordingWriter {
 public:
  boost::asio::awaitable<WriteResult> Write(std::string_view bytes) override {
    largest = std::max(largest, bytes.size());
    co_return co_await RecordingWriter::Write(bytes);
  }
  std::size_t largest = 0;
};

TEST_F(ServeContentTest, CopiesInBoundedPieces) {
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
}  // namespace vessard::http

/*
 * Serves several byte ranges of one file and checks the multipart/byteranges answer by parsing it
 * back into parts, by comparing it with a rebuilt body and by shrinking the file mid-answer. A
 * test writes a file, serves it through the fixture to a recording writer and reads status, fields
 * and body from that writer. The boundary differs between answers, so expected framing is built
 * after the answer is in, from the boundary its Content-Type names.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/content/serve_content.h"
#include "platform/content/serve_content_fixture.h"

namespace vessard::content {
namespace {

using namespace contenttest;

// One part, parsed or expected. Data and range are compared together, so right bytes under a wrong
// Content-Range still fail.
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
  // The first delimiter has no line break before it, unlike the later ones, so it is matched apart
  // and must sit at byte 0.
  std::string first = "--" + boundary + "\r\n";
  if (body.compare(0, first.size(), first) != 0) {
    ADD_FAILURE() << "body does not open with the boundary";
    return parts;
  }
  // The line break before a delimiter belongs to the delimiter. Searching for both together keeps
  // it out of part.data and lets the data hold line breaks and dashes of its own.
  std::string delimiter = "\r\n--" + boundary;
  std::size_t pos = first.size();
  while (true) {
    std::size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) {
      ADD_FAILURE() << "part without end of fields";
      return parts;
    }
    Part part;
    // The + 2 keeps the line break of the last field, so the loop below finds an end for that line
    // too.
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
    // After the boundary, two dashes end the body and a line break opens another part.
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
  // The lengths asked for in a case add up to no more than the file, since a larger sum is
  // answered with the whole file. In the three-form case, 5-, 0-1 and -2 of 10 bytes become 5-9,
  // 0-1 and 8-9: 5 + 2 + 2 = 9 bytes. In the framing case, bytes 0-2 are CR, LF and one dash,
  // right before a real delimiter.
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
        // The cast relies on makeWriter building the span writer for this kind. Overlapping ranges
        // are not merged: one span goes out for each part.
        EXPECT_EQ(static_cast<RecordingFileSpanWriter&>(*w).spansSent,
                  static_cast<int>(c.parts.size()));
      }
    }
  }
}

// Many ranges of every form and of numbers of every width: the body is byte for byte the one
// a plain reference builds from the same ranges, and its length is the one announced. HEAD
// announces the same length.
TEST_F(ServeContentTest, ManyRangesGiveTheReferenceBodyByteForByte) {
  const std::int64_t size = 300000;
  const std::string content = pattern(static_cast<std::size_t>(size));
  std::string range = "bytes=";
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // first and last, as sent
  // One span is recorded per round, 5,000 from each of the four forms. Together they cover about
  // 35,000 of the 300,000 bytes, so the ranges are not given up for a whole-file answer.
  for (std::int64_t i = 0; spans.size() < 20000; ++i) {
    std::int64_t first = (i * 7919) % size;
    switch (i % 4) {
      case 0:  // first-last
        range += std::to_string(first) + "-" + std::to_string(first + i % 5) + ",";
        spans.push_back({first, first + i % 5});
        break;
      case 1:  // suffix, with blanks around the piece
        // For i = 5, i % 3 is 2: the suffix is -3 and the span 299997-299999.
        range += " -" + std::to_string(1 + i % 3) + " ,";
        spans.push_back({size - 1 - i % 3, size - 1});
        break;
      case 2:  // first- near the end
        range += std::to_string(size - 1 - i % 2) + "-,";
        spans.push_back({size - 1 - i % 2, size - 1});
        break;
      default:  // a last past the end is cut; a dropped piece and an empty one leave nothing
        range += std::to_string(size - 1) + "-99999999,400000-,,";
        spans.push_back({size - 1, size - 1});
        break;
    }
  }
  std::string path = writeFile("many", content);
  for (Kind k : kinds) {
    SCOPED_TRACE(kindName(k));
    auto w = makeWriter(k);
    serve(*w, path, "GET", {{"Range", range}});
    ASSERT_EQ(w->status, 206);
    std::string type(w->sentFields->get("Content-Type"));
    std::string boundary = type.substr(type.find('=') + 1);
    std::string want;
    for (const auto& [first, last] : spans) {
      want += (want.empty() ? "--" : "\r\n--") + boundary + "\r\nContent-Range: bytes " +
              std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size) +
              "\r\nContent-Type: " + configuredType + "\r\n\r\n" +
              content.substr(static_cast<std::size_t>(first),
                             static_cast<std::size_t>(last - first + 1));
    }
    want += "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(w->sentFields->get("Content-Length"), std::to_string(want.size()));
    EXPECT_TRUE(w->body == want) << "the body differs from the reference";

    auto h = makeWriter(k);
    serve(*h, path, "HEAD", {{"Range", range}});
    EXPECT_EQ(h->status, 206);
    // The HEAD answer has its own boundary, yet the totals agree because the boundary's length is
    // fixed.
    EXPECT_EQ(h->sentFields->get("Content-Length"), std::to_string(want.size()));
    EXPECT_EQ(h->body, "");
  }
}

TEST_F(ServeContentTest, BoundariesDiffer) {
  std::string path = writeFile("boundary", "abcd");
  // Same file and same request, so the boundary is what must tell the two Content-Type values
  // apart.
  RecordingWriter a, b;
  serve(a, path, "GET", {{"Range", "bytes=0-0,2-2"}});
  serve(b, path, "GET", {{"Range", "bytes=0-0,2-2"}});
  EXPECT_NE(a.sentFields->get("Content-Type"), b.sentFields->get("Content-Type"));
}

TEST_F(ServeContentTest, MultipartEndsShortWhenTheFileShrinks) {
  const std::string content = pattern(200 * 1024);
  for (Kind k : kinds) {
    SCOPED_TRACE(kindName(k));
    std::string path = writeFile("shrinking", content);
    // Runs inside WriteHeader, when the length for 204800 bytes is already settled; the second
    // range then lies past the new end at 100000.
    auto change = [&] { ASSERT_EQ(::truncate(path.c_str(), 100000), 0); };
    std::unique_ptr<RecordingWriter> w;
    if (k == Kind::spans) {
      w = std::make_unique<ChangingWriter<RecordingFileSpanWriter>>(change);
    } else {
      w = std::make_unique<ChangingWriter<RecordingWriter>>(change);
    }
    // The third range, 20-29, still exists after the cut but must not be sent: its bytes would
    // land where the second part's ten are due.
    serve(*w, path, "GET", {{"Range", "bytes=0-9,150000-150009,20-29"}});
    EXPECT_EQ(w->status, 206);
    std::string type(w->sentFields->get("Content-Type"));
    std::string boundary = type.substr(type.find('=') + 1);
    // The first part whole, the second part's fields, and nothing after them.
    std::string secondHead = "\r\n--" + boundary +
                             "\r\nContent-Range: bytes 150000-150009/204800\r\n"
                             "Content-Type: application/x-test\r\n\r\n";
    // Guards the subtraction below, which would wrap on a shorter body and make substr throw.
    ASSERT_GE(w->body.size(), secondHead.size());
    EXPECT_EQ(w->body.substr(w->body.size() - secondHead.size()), secondHead);
    EXPECT_LT(w->body.size(), std::stoul(std::string(w->sentFields->get("Content-Length"))));
  }
}

}  // namespace
}  // namespace vessard::content

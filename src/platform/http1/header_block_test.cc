/*
 * Checks that the end of a header block is found at the right byte and that the block is then
 * rewritten, left alone or refused as its line ends and version demand. The search is tried on
 * whole inputs and again on input growing by a byte, where the resume offset is carried from call
 * to call. The preparation step is tried separately on blocks that are already cut out, so neither
 * half depends on the other's result.
 */
#include "platform/http1/header_block.h"

#include <gtest/gtest.h>

namespace vessard::http {
namespace {

constexpr std::size_t none = std::string_view::npos;

// The wanted number counts the block with its empty line and leaves out the trailing "next". In
// the first row that is 16 bytes of request line, 9 of "Host: a" and 2 of empty line, 27 in all.
// In the CR CR LF row the second CR rules out an empty line at byte 16, so the search goes on to
// the real one and also ends at 27.
TEST(FindHeaderBlockEnd, Table) {
  struct Case {
    const char* name;
    std::string data;
    std::size_t want;
  } cases[] = {
      {"CRLF throughout", "GET / HTTP/1.1\r\nHost: a\r\n\r\nnext", 27},
      {"bare LF throughout", "GET / HTTP/1.1\nHost: a\n\nnext", 24},
      {"CRLF line, bare LF empty line", "GET / HTTP/1.1\r\nHost: a\r\n\nnext", 26},
      {"bare LF line, CRLF empty line", "GET / HTTP/1.1\nHost: a\n\r\nnext", 25},
      {"request line only", "GET / HTTP/1.1\n\n", 16},
      {"no empty line yet", "GET / HTTP/1.1\r\nHost: a\r\n", none},
      {"ends in a CR after a line end", "GET / HTTP/1.1\r\n\r", none},
      {"bare CR lines never end a block", "GET / HTTP/1.1\r\rHost: a\r\r", none},
      {"CR CR LF is no empty line", "GET / HTTP/1.1\r\n\r\r\nX: a\r\n\r\n", 27},
      {"nothing", "", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The offset belongs to one buffer, so each case starts again at 0.
    std::size_t searched = 0;
    EXPECT_EQ(findHeaderBlockEnd(c.data, searched), c.want);
  }
}

// Fed one byte more at a time, with the search resumed where it stopped, every way the block
// can end is found exactly when its last byte arrives.
TEST(FindHeaderBlockEnd, ResumesAcrossArrivals) {
  for (std::string block : {"GET / HTTP/1.1\r\nA: b\r\n\r\n", "GET / HTTP/1.1\nA: b\n\n",
                            "GET / HTTP/1.1\r\nA: b\r\n\n", "GET / HTTP/1.1\nA: b\n\r\n"}) {
    SCOPED_TRACE(block);
    // A second request follows, so an end found too late would show as a longer length.
    std::string data = block + "GET / HTTP/1.1\r\n\r\n";
    std::size_t searched = 0;
    for (std::size_t n = 1; n <= data.size(); ++n) {
      std::size_t got = findHeaderBlockEnd(std::string_view(data).substr(0, n), searched);
      // In the first block, of 24 bytes, 23 bytes end in a CR that could still be followed by
      // anything. The search waits at the LF at index 21 and succeeds when byte 24 comes.
      if (n < block.size()) {
        ASSERT_EQ(got, none) << n;
        // An offset past the bytes seen so far would skip a line end that arrives later.
        ASSERT_LE(searched, n);
      } else {
        ASSERT_EQ(got, block.size()) << n;
        break;
      }
    }
  }
}

// Covers line ends first, then versions. "HTTP/1.10" reaches the parser unchanged because the last
// eight bytes of its line are "TTP/1.10", which is no version of the expected form.
TEST(PrepareHeaderBlock, Table) {
  using V = BlockVerdict;
  struct Case {
    const char* name;
    std::string block;
    BlockVerdict verdict;
    std::string want;  // the text for V::parse
    bool copied;
  } cases[] = {
      {"CRLF kept as it is", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", V::parse,
       "GET / HTTP/1.1\r\nHost: a\r\n\r\n", false},
      {"bare LF made CRLF", "GET / HTTP/1.1\nHost: a\n\n", V::parse,
       "GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"mixed line ends", "GET / HTTP/1.1\r\nHost: a\nX: b\r\n\n", V::parse,
       "GET / HTTP/1.1\r\nHost: a\r\nX: b\r\n\r\n", true},
      {"bare CR in a value", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", V::bareCr, "", false},
      {"bare CR as a line end", "GET / HTTP/1.1\rX: a\n\n", V::bareCr, "", false},
      {"CR before CRLF", "GET / HTTP/1.1\r\r\n\r\n", V::bareCr, "", false},
      {"bare CR with bare LF ends", "GET / HTTP/1.1\nX: a\rb\n\n", V::bareCr, "", false},
      {"CR as the last byte", "GET / HTTP/1.1\n\n\r", V::bareCr, "", false},

      // Versions.
      {"HTTP/1.0 as it is", "GET / HTTP/1.0\r\n\r\n", V::parse, "GET / HTTP/1.0\r\n\r\n", false},
      {"HTTP/1.2 served as 1.1", "GET / HTTP/1.2\r\nX: HTTP/1.2\r\n\r\n", V::parse,
       "GET / HTTP/1.1\r\nX: HTTP/1.2\r\n\r\n", true},
      {"HTTP/1.9 with bare LF", "GET / HTTP/1.9\nHost: a\n\n", V::parse,
       "GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", V::versionNotSupported, "", false},
      {"HTTP/3.1", "GET / HTTP/3.1\r\nHost: a\r\n\r\n", V::versionNotSupported, "", false},
      {"HTTP/9.9 with bare LF", "GET / HTTP/9.9\n\n", V::versionNotSupported, "", false},
      {"the preface of cleartext HTTP/2", "PRI * HTTP/2.0\r\n\r\n", V::versionNotSupported, "",
       false},
      // Left for the parser to refuse.
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", V::parse, "GET / HTTP/0.9\r\n\r\n", false},
      {"two minor digits", "GET / HTTP/1.10\r\n\r\n", V::parse, "GET / HTTP/1.10\r\n\r\n", false},
      {"no version", "GET /HTTP/2.0\r\n\r\n", V::parse, "GET /HTTP/2.0\r\n\r\n", false},
      {"lower-case name", "GET / http/2.0\r\n\r\n", V::parse, "GET / http/2.0\r\n\r\n", false},
      {"short request line", "HTTP/2.0\r\n\r\n", V::parse, "HTTP/2.0\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The returned text may view this string or the case's block, so both have to outlive the
    // checks.
    std::string scratch;
    PreparedBlock got = prepareHeaderBlock(c.block, scratch);
    EXPECT_EQ(got.verdict, c.verdict);
    // A refused block carries no text, so there is nothing more to compare.
    if (c.verdict == V::parse) {
      EXPECT_EQ(got.text, c.want);
      // Equal addresses mean the text lies in scratch; this catches a needless copy, which
      // comparing the contents would miss.
      EXPECT_EQ(got.text.data() == scratch.data(), c.copied);
    }
  }
}

}  // namespace
}  // namespace vessard::http

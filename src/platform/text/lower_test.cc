/*
 * Table tests for simpleLower, isDecimalDigit, decodeUtf8 and lowerUtf8. A test walks its rows
 * under SCOPED_TRACE, so a failure names the row and the rows after it still run. The rows marked
 * 14.0 or 15.0 hold the data at Unicode 13.0: a newer table would map those letters or accept
 * those digits. Expected strings come from the local encoder utf8 or from literal bytes, not from
 * the code under test.
 */
#include "platform/text/lower.h"

#include <gtest/gtest.h>

namespace vessard {
namespace {

// Picks the sequence length from the size of c, then puts six bits in each continuation byte.
// U+212A takes the three-byte branch: 0xE0 | 2, 0x80 | 0x04 and 0x80 | 0x2A give E2 84 AA. There
// is no range check, so c must be a code point that UTF-8 can carry.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two bytes hold 11 bits: U+023A becomes C8 BA.
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // U+10400 becomes F0 90 90 80, the bytes that the "four bytes" row of DecodeUtf8 reads back.
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// lowerUtf8 writes one of these for each rejected byte, not one for each broken sequence.
const std::string fffd = "\xEF\xBF\xBD";

// The pair 0x0100 and 0x0101 checks that a range with a stride skips the code points between its
// steps. Both sigma rows show that the mapping takes no account of context, and the Kelvin sign
// needs a negative delta that leads back into ASCII.
TEST(SimpleLower, Table) {
  struct Case {
    const char* name;
    char32_t in;
    char32_t want;
  } cases[] = {
      {"ASCII upper", 'Q', 'q'},
      {"ASCII lower", 'q', 'q'},
      {"ASCII punctuation", '[', '['},
      {"Latin-1", 0x00C9, 0x00E9},
      {"multiplication sign", 0x00D7, 0x00D7},
      {"Latin Extended-A even", 0x0100, 0x0101},
      {"Latin Extended-A odd", 0x0101, 0x0101},
      {"dotted capital I, simple form", 0x0130, 0x0069},
      {"Kelvin sign", 0x212A, 'k'},
      {"Angstrom sign", 0x212B, 0x00E5},
      {"capital sigma", 0x03A3, 0x03C3},
      {"final sigma unchanged", 0x03C2, 0x03C2},
      {"Cyrillic", 0x0416, 0x0436},
      {"Georgian Mtavruli (11.0)", 0x1C90, 0x10D0},
      {"Deseret", 0x10400, 0x10428},
      {"Adlam", 0x1E900, 0x1E922},
      {"last 13.0 mapping, U+A7F5", 0xA7F5, 0xA7F6},
      {"Glagolitic caudate chrivi (14.0)", 0x2C2F, 0x2C2F},
      {"U+A7C0 (14.0)", 0xA7C0, 0xA7C0},
      {"Vithkuqi U+10570 (14.0)", 0x10570, 0x10570},
      {"Vithkuqi U+10595 (14.0)", 0x10595, 0x10595},
      {"highest code point", 0x10FFFF, 0x10FFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as plain integers, so that a mismatch prints as numbers.
    EXPECT_EQ(static_cast<std::uint32_t>(simpleLower(c.in)), static_cast<std::uint32_t>(c.want));
  }
}

// '/' and ':' sit just outside '0' to '9' and catch a range bound that is off by one. Superscript
// two and the Roman numeral are numeric characters, but of categories No and Nl, so they must be
// refused.
TEST(IsDecimalDigit, Table) {
  struct Case {
    const char* name;
    char32_t in;
    bool want;
  } cases[] = {
      {"ASCII 0", '0', true},
      {"ASCII 9", '9', true},
      {"ASCII /", '/', false},
      {"ASCII :", ':', false},
      {"Arabic-Indic 3", 0x0663, true},
      {"superscript two", 0x00B2, false},
      {"fullwidth 5", 0xFF15, true},
      {"Roman numeral", 0x2160, false},
      {"Segmented 9 (13.0)", 0x1FBF9, true},
      {"Tangsa 0 (14.0)", 0x16AC0, false},
      {"Kawi 0 (15.0)", 0x11F50, false},
      {"letter", 'a', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isDecimalDigit(c.in), c.want);
  }
}

// A rejected row expects length 1 however many bytes looked plausible, since the caller resumes at
// the very next byte. A correctly encoded U+FFFD has length 3, so the length alone tells it from
// an error.
TEST(DecodeUtf8, Table) {
  struct Case {
    const char* name;
    // A std::string carries its own length; as a C string the NUL row would be empty, which
    // decodeUtf8 does not accept.
    std::string in;
    char32_t want;
    std::size_t len;
  } cases[] = {
      {"ASCII", "a", 'a', 1},
      {"NUL", std::string(1, '\0'), 0, 1},
      {"two bytes", "\xC3\xA9z", 0xE9, 2},
      {"three bytes", "\xE2\x84\xAA", 0x212A, 3},
      {"four bytes", "\xF0\x90\x90\x80", 0x10400, 4},
      {"highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"encoded U+FFFD", fffd, 0xFFFD, 3},
      {"lone continuation", "\x80", 0xFFFD, 1},
      {"overlong two-byte C0", "\xC0\xAF", 0xFFFD, 1},
      {"overlong two-byte C1", "\xC1\xBF", 0xFFFD, 1},
      {"overlong three-byte", "\xE0\x80\xAF", 0xFFFD, 1},
      {"overlong four-byte", "\xF0\x80\x80\xAF", 0xFFFD, 1},
      {"surrogate", "\xED\xA0\x80", 0xFFFD, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1},
      {"F5 lead", "\xF5\x80\x80\x80", 0xFFFD, 1},
      {"FF", "\xFF", 0xFFFD, 1},
      {"truncated two", "\xC3", 0xFFFD, 1},
      {"truncated three", "\xE2\x84", 0xFFFD, 1},
      {"truncated four", "\xF0\x90\x90", 0xFFFD, 1},
      {"bad third byte", "\xE2\x84z", 0xFFFD, 1},
      {"bad fourth byte", "\xF0\x90\x90z", 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [got, len] = decodeUtf8(c.in);
    EXPECT_EQ(static_cast<std::uint32_t>(got), static_cast<std::uint32_t>(c.want));
    EXPECT_EQ(len, c.len);
  }
}

// In E2 84 'A', E2 fails for want of a third byte, 84 fails as a lone continuation, and 'A' is
// then lowered, hence two replacements and "a". Some literals are split in two because a hex
// escape would otherwise swallow a following 'A' or 'B' as another digit.
TEST(LowerUtf8, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"lower ASCII unchanged", "maps/level1.dat", "maps/level1.dat"},
      {"upper ASCII", "MAPS/Level1.DAT", "maps/level1.dat"},
      {"ASCII edges", "@AZ[`az{", "@az[`az{"},
      {"Kelvin",
       "\xE2\x84\xAA"
       "B",
       "kb"},
      {"dotted I", utf8(0x130), "i"},
      {"sigmas", utf8(0x3A3) + utf8(0x3C2), utf8(0x3C3) + utf8(0x3C2)},
      {"length changes (Kelvin 3 bytes to 1)", std::string("x") + utf8(0x212A) + "y", "xky"},
      {"length grows (U+023A 2 bytes to 3)", utf8(0x23A), utf8(0x2C65)},
      {"four-byte", utf8(0x10400) + "A", utf8(0x10428) + "a"},
      {"14.0 unchanged", utf8(0x2C2F) + utf8(0xA7C0) + utf8(0x10570),
       utf8(0x2C2F) + utf8(0xA7C0) + utf8(0x10570)},
      {"invalid byte then ASCII",
       "A\xFF"
       "B",
       "a" + fffd + "b"},
      {"truncated sequence resumes at next byte",
       "\xE2\x84"
       "A",
       fffd + fffd + "a"},
      {"truncated at end", "a\xF0\x90\x90", "a" + fffd + fffd + fffd},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"lone continuations", "\x80\xBF", fffd + fffd},
      {"NUL kept", std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lowerUtf8(c.in), c.want);
  }
}

}  // namespace
}  // namespace vessard

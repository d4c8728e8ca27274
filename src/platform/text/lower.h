// Unicode 13.0 character data: the simple lower-case mapping and the decimal-digit class.
//
// The tables are generated from the Unicode Character Database by tools/gen_unicode_tables.py
// and never depend on the process locale. All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vessard {

// Reads text as UTF-8 and replaces every code point by its simple lower-case mapping (one
// code point to one, no context). A byte that does not begin a valid UTF-8 sequence becomes
// U+FFFD and reading goes on with the next byte. ASCII-only text takes a fast path.
std::string lowerUtf8(std::string_view text);

// The simple lower-case mapping of one code point (the code point itself when it has none).
char32_t simpleLower(char32_t c);

// Whether the code point has general category Nd (decimal digit) in Unicode 13.0.
bool isDecimalDigit(char32_t c);

// Decodes one code point from the front of text. Returns the code point and the number of
// bytes it took; a byte that does not begin a valid sequence gives U+FFFD and 1. text must
// not be empty.
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text);

}  // namespace vessard

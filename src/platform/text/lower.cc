#include "platform/text/lower.h"

#include <algorithm>

#include "platform/text/ascii.h"
#include "platform/text/unicode_tables.h"

namespace vessard {

namespace {

constexpr char32_t replacementChar = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1};
  // The second byte's range excludes overlong forms (E0, F0), surrogates (ED) and code points
  // above U+10FFFF (F4); C0, C1 and F5 to FF never begin a sequence.
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {replacementChar, 1};
  }
  if (n < len || s[1] < lo || s[1] > hi) return {replacementChar, 1};
  c = (c << 6) | (s[1] & 0x3F);
  for (std::size_t i = 2; i < len; ++i) {
    if (!isContinuation(s[i])) return {replacementChar, 1};
    c = (c << 6) | (s[i] & 0x3F);
  }
  return {c, len};
}

char32_t simpleLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  // The last range that starts at or before c is the only one that can hold it.
  auto it = std::upper_bound(lowerRanges.begin(), lowerRanges.end(), c,
                             [](char32_t v, const LowerRange& r) { return v < r.lo; });
  if (it == lowerRanges.begin()) return c;
  const LowerRange& r = *--it;
  if (c > r.hi || (c - r.lo) % r.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
}

bool isDecimalDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  auto it = std::upper_bound(digitRanges.begin(), digitRanges.end(), c,
                             [](char32_t v, const CodeRange& r) { return v < r.lo; });
  return it != digitRanges.begin() && c <= (it - 1)->hi;
}

std::string lowerUtf8(std::string_view text) {
  // ASCII is lowered in place in a copy; only from the first other byte on is text rebuilt.
  std::string out(text);
  std::size_t i = 0;
  for (; i < out.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(out[i]);
    if (b >= 0x80) break;
    out[i] = lowerAscii(out[i]);
  }
  if (i == out.size()) return out;
  out.resize(i);
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(lowerAscii(text[i]));
      ++i;
      continue;
    }
    auto [c, len] = decodeUtf8(text.substr(i));
    appendUtf8(out, simpleLower(c));
    i += len;
  }
  return out;
}

}  // namespace vessard

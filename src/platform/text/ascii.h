// Small ASCII helpers for protocol text: trimming, case folding and comma-separated lists.
// Bytes of 0x80 and above are never changed or matched by case. Pure functions, any thread.
#pragma once

#include <string_view>

namespace vessard {

// Without the blanks (SP and HTAB) at either end: the optional white space of HTTP fields.
std::string_view trimBlanks(std::string_view s);

// Without any ASCII white space (SP, HTAB, LF, VT, FF, CR) at either end.
std::string_view trimSpace(std::string_view s);

// 'A' to 'Z' lower-cased, every other byte unchanged.
inline char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether a and b are equal when 'A' to 'Z' are taken as 'a' to 'z'. Inline: header lookups
// call it for every field, and most calls end at the length.
inline bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// Calls each(piece) for every piece of a comma-separated list, in order and untrimmed (an
// empty list is one empty piece). Stops early, returning false, when each returns false.
template <class Each>
bool forEachListItem(std::string_view list, Each each) {
  for (;;) {
    std::size_t comma = list.find(',');
    if (!each(list.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace vessard

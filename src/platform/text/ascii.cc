/*
 * Trims by narrowing the view, without copying: both functions share one loop pair and differ only
 * in the predicate, and the result points into the caller's bytes.
 */
#include "platform/text/ascii.h"

namespace vessard {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isSpace(char c) { return isBlank(c) || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Input made only of dropped bytes is already empty after the first loop.
template <class Drop>
std::string_view trimWith(std::string_view s, Drop drop) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view trimBlanks(std::string_view s) { return trimWith(s, isBlank); }

std::string_view trimSpace(std::string_view s) { return trimWith(s, isSpace); }

}  // namespace vessard

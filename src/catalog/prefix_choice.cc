#include "catalog/prefix_choice.h"

#include <string>

namespace vessard {

namespace {

// The end of the expression's match when one starts at byte 0, else 0 (an empty match counts
// for nothing either). A match anchored at the start is the leftmost match exactly when that
// one starts at 0.
std::size_t prefixEnd(const re2::RE2& re, std::string_view key) {
  re2::StringPiece text(key.data(), key.size());
  re2::StringPiece m;
  if (!re.Match(text, 0, text.size(), re2::RE2::ANCHOR_START, &m, 1)) return 0;
  return m.size();
}

}  // namespace

PrefixChoice::PrefixChoice(std::vector<Expression> list) : expressions(std::move(list)) {
  if (expressions.size() < kSetFrom) return;
  // The set parses each expression's own text with the options it was compiled with, so it
  // agrees with the expression on where a match can start.
  auto set =
      std::make_unique<re2::RE2::Set>(expressions.front()->options(), re2::RE2::ANCHOR_START);
  for (const Expression& re : expressions) {
    std::string error;
    if (set->Add(re->pattern(), &error) < 0) return;
  }
  if (!set->Compile()) return;
  starts = std::move(set);
}

PrefixChoice::Choice PrefixChoice::choose(std::string_view key) const {
  if (!starts) return scan(expressions, key);
  // Reused by every choice on this thread, so that a choice allocates nothing once warm.
  thread_local std::vector<int> matched;
  matched.clear();
  re2::RE2::Set::ErrorInfo info{re2::RE2::Set::kNoError};
  if (!starts->Match(re2::StringPiece(key.data(), key.size()), &matched, &info)) {
    // No expression matches at the start; or the set's automaton ran out of memory on this
    // key, and only the scan can tell.
    if (info.kind == re2::RE2::Set::kNoError) return Choice{};
    return scan(expressions, key);
  }
  Choice best;
  for (int i : matched) {
    std::size_t end = prefixEnd(*expressions[static_cast<std::size_t>(i)], key);
    // The set lists its matches in no promised order: ties go to the lower index.
    if (end > best.end || (end == best.end && end > 0 && i < best.index)) best = Choice{i, end};
  }
  return best;
}

PrefixChoice::Choice PrefixChoice::scan(const std::vector<Expression>& expressions,
                                        std::string_view key) {
  Choice best;
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    std::size_t end = prefixEnd(*expressions[i], key);
    if (end > best.end) best = Choice{static_cast<int>(i), end};
  }
  return best;
}

}  // namespace vessard

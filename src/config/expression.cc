#include "config/expression.h"

#include <string>

namespace vessard {

std::pair<Expression, Error> compileExpression(std::string_view text) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(text.data(), text.size()), options);
  if (!re->ok()) {
    return {nullptr,
            Error::make("invalid expression \"" + std::string(text) + "\": " + re->error())};
  }
  return {std::move(re), Error()};
}

Expression matchEverything() {
  static const Expression empty = compileExpression("").first;
  return empty;
}

bool matchesAnywhere(const re2::RE2& re, std::string_view text) {
  // The empty expression matches every text. Asking RE2 would also take the read lock of its
  // automaton's cache, which every worker loop shares, for each request's Referer check.
  if (re.pattern().empty()) return true;
  return re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                  nullptr, 0);
}

bool matchRegexpList(const std::vector<Expression>& list, std::string_view text) {
  for (const Expression& re : list) {
    if (matchesAnywhere(*re, text)) return true;
  }
  return false;
}

}  // namespace vessard

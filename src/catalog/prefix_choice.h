// Which of a table's Match expressions claims the longest prefix of a key.
//
// An expression counts only by a match that starts at byte 0 of the key (leftmost-first, as
// RE2 finds it) and is not empty; the one whose match ends furthest in wins, and of those that
// end at the same offset, the earliest in the list. With many expressions, an RE2::Set first
// finds in one pass which of them match at the start at all, so that only those are run again
// for the end of their match; the answer is the one the plain scan gives. A PrefixChoice is
// immutable once built and may be used by any number of threads at once.
#pragma once

#include <re2/set.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "config/expression.h"

namespace vessard {

class PrefixChoice {
 public:
  // What a key chose: the index of the winning expression (-1 for none) and where its match
  // ends (0 when none won).
  struct Choice {
    int index = -1;
    std::size_t end = 0;
  };

  // Fewer expressions than this are simply scanned: one pass through a set costs about what
  // a few anchored matches that fail on their first bytes do.
  static constexpr std::size_t kSetFrom = 8;

  PrefixChoice() = default;  // no expressions: chooses nothing
  explicit PrefixChoice(std::vector<Expression> expressions);

  Choice choose(std::string_view key) const;

  // The straightforward rule: every expression tried in order.
  static Choice scan(const std::vector<Expression>& expressions, std::string_view key);

 private:
  std::vector<Expression> expressions;
  // Null below kSetFrom, or when the set could not be built (then every key is scanned).
  std::unique_ptr<re2::RE2::Set> starts;
};

}  // namespace vessard

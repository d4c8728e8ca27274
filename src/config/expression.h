// Compiling and matching the configuration's regular expressions.
//
// Expressions use RE2 syntax with leftmost-first matching and are unanchored unless they
// anchor themselves; the empty expression matches every text. A compiled expression is
// immutable and may be matched by any number of threads at once.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace vessard {

using Expression = std::shared_ptr<const re2::RE2>;

// Compiles text. RE2 writes nothing to standard error. A failure names the expression and
// RE2's reason: "invalid expression \"a(\": missing ): a(".
std::pair<Expression, Error> compileExpression(std::string_view text);

// The empty expression, compiled once: it matches every text.
Expression matchEverything();

// Whether the expression matches anywhere in text.
bool matchesAnywhere(const re2::RE2& re, std::string_view text);

// Whether any expression of the list matches anywhere in text; tried in order, the first
// match ends the search. An empty list gives false.
bool matchRegexpList(const std::vector<Expression>& list, std::string_view text);

}  // namespace vessard

/*
 * Decides what type a node has and converts integer and truth-word texts to values. An explicit
 * tag settles the type; without one, a plain scalar is classified by trying its text against each
 * form in turn, and any other scalar is a string. The classifier and parseInt() share intDigits(),
 * so they agree on what an integer looks like. No state is kept beyond one compiled pattern.
 */
#include "config/yaml_scalar.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>

namespace vessard::yaml {

namespace {

constexpr std::string_view yamlTagPrefix = "tag:yaml.org,2002:";

bool isNullText(std::string_view t) {
  return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

// Empty input is refused explicitly, since all_of is true for it. That is what rejects "0x", "0o"
// and a lone sign.
bool allOf(std::string_view digits, bool (*ok)(char)) {
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), ok);
}

bool isDec(char c) { return c >= '0' && c <= '9'; }
bool isOct(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) { return isDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The digits of an integer text and their base, or base 0 when the text is not an integer.
std::pair<std::string_view, int> intDigits(std::string_view t) {
  // The prefixes are tested before any sign is removed, so "-0x10" is tried as decimal and fails
  // at the 'x'.
  if (t.starts_with("0x")) return {t.substr(2), allOf(t.substr(2), isHex) ? 16 : 0};
  if (t.starts_with("0o")) return {t.substr(2), allOf(t.substr(2), isOct) ? 8 : 0};
  std::string_view digits = t;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // Only one sign is skipped for the check, so "+-5" fails. The returned text still has its sign:
  // "-5" gives {"-5", 10}.
  return {t, allOf(digits, isDec) ? 10 : 0};
}

bool isFloatText(std::string_view t) {
  // Compiled once, on the first call. Digits are needed on at least one side of the point: "5."
  // and ".5" match, "." does not.
  static const re2::RE2 floatText(
      "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\\.(inf|Inf|INF)|"
      "\\.(nan|NaN|NAN)");
  return re2::RE2::FullMatch(re2::StringPiece(t.data(), t.size()), floatText);
}

// The order matters: "8080" also matches the float pattern, so integers are tried first. Only
// syntax counts here, so 9223372036854775808 is "!!int" although parseInt() returns nothing for
// it.
std::string plainTag(std::string_view t) {
  if (isNullText(t)) return "!!null";
  if (parseBool(t)) return "!!bool";
  if (intDigits(t).second != 0) return "!!int";
  if (isFloatText(t)) return "!!float";
  if (t == "<<") return "!!merge";
  return "!!str";
}

}  // namespace

std::string shortTag(const Node& n) {
  if (!n.tag.empty()) {
    std::string_view tag = n.tag;
    if (tag.starts_with(yamlTagPrefix)) return "!!" + std::string(tag.substr(yamlTagPrefix.size()));
    return n.tag;
  }
  switch (n.kind) {
    case NodeKind::Mapping:
      return "!!map";
    case NodeKind::Sequence:
      return "!!seq";
    case NodeKind::Scalar:
      break;
  }
  return n.plain ? plainTag(n.text) : "!!str";
}

bool isNull(const Node& n) {
  if (n.kind != NodeKind::Scalar) return false;
  // A plain scalar has no tag, so its text decides. Otherwise only the tag does: a quoted "null"
  // is not null, while "x" tagged !!null is.
  if (n.plain) return isNullText(n.text);
  return shortTag(n) == "!!null";
}

bool isMergeKey(const Node& n) {
  if (n.kind != NodeKind::Scalar) return false;
  if (n.plain) return n.text == "<<";
  return shortTag(n) == "!!merge";
}

std::optional<std::int64_t> parseInt(std::string_view text) {
  auto [digits, base] = intDigits(text);
  if (base == 0) return std::nullopt;
  // from_chars takes a '-' but no '+'; the syntax was checked above.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t value;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Catches values beyond 64 bits: 0x8000000000000000 is one more than the largest int64 and gives
  // nothing instead of wrapping to a negative number.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Matches whole words in the listed spellings only, so "tRUE" and "1" give nothing.
std::optional<bool> parseBool(std::string_view t) {
  static constexpr std::string_view truthy[] = {"true", "True", "TRUE", "y",  "Y", "yes",
                                                "Yes",  "YES",  "on",   "On", "ON"};
  static constexpr std::string_view falsy[] = {"false", "False", "FALSE", "n",   "N",  "no",
                                               "No",    "NO",    "off",   "Off", "OFF"};
  if (std::find(std::begin(truthy), std::end(truthy), t) != std::end(truthy)) return true;
  if (std::find(std::begin(falsy), std::end(falsy), t) != std::end(falsy)) return false;
  return std::nullopt;
}

}  // namespace vessard::yaml

/*
 * Checks the scalar rules with tables of texts and expected results. Nodes are built by hand
 * instead of parsed, so the tests depend on the node fields alone and not on libyaml. The tables
 * pair accepted spellings with near misses that must be refused.
 */
#include "config/yaml_scalar.h"

#include <gtest/gtest.h>

namespace vessard::yaml {
namespace {

// The kind stays at its default, Scalar. A tag must be given in the expanded form that the parser
// stores, such as "tag:yaml.org,2002:int", because shortTag() looks for that prefix.
Node scalar(std::string text, bool plain, std::string tag = "") {
  Node n;
  n.plain = plain;
  n.tag = std::move(tag);
  n.text = std::move(text);
  return n;
}

Node collection(NodeKind kind) {
  Node n;
  n.kind = kind;
  return n;
}

// Covers the three bases (0o17 is 8 + 7 = 15, 0x1F is 16 + 15 = 31) and both ends of the int64
// range. The smallest value fits because the sign is converted together with the digits; one past
// the largest does not.
TEST(ParseInt, Table) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"0", 0},
      {"2", 2},
      {"+5", 5},
      {"-5", -5},
      {"017", 17},  // decimal, not octal
      {"0o17", 15},
      {"0x1F", 31},
      {"0xff", 255},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"0x8000000000000000", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"-0x10", std::nullopt},
      {"0x", std::nullopt},
      {"0o8", std::nullopt},
      {"1_000", std::nullopt},
      {"5.0", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the failing text in the output, as the loop shares one expectation line.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseInt(c.text), c.want);
  }
}

TEST(ParseBool, Table) {
  for (const char* t : {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(parseBool(t), true);
  }
  for (const char* t :
       {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"}) {
    SCOPED_TRACE(t);
    // An empty optional does not equal false, so this tells a recognised "no" from an unrecognised
    // word.
    EXPECT_EQ(parseBool(t), false);
  }
  // Near misses: mixed case, single letters other than y and n, digits, and the empty text.
  for (const char* t : {"", "1", "0", "tRUE", "yES", "t", "f", "enabled", "null"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(parseBool(t), std::nullopt);
  }
}

// The same word changes type with its style: null is "!!null" plain but "!!str" quoted. The
// explicit null case has the text "x" to show that the tag wins over the text, and "!custom" comes
// back unchanged.
TEST(ShortTagAndNull, Table) {
  struct Case {
    const char* name;
    Node node;
    const char* tag;
    bool null;
  } cases[] = {
      {"plain text", scalar("abc", true), "!!str", false},
      {"plain integer", scalar("8080", true), "!!int", false},
      {"plain hex", scalar("0x1f", true), "!!int", false},
      {"plain float", scalar("1.5e3", true), "!!float", false},
      {"plain infinity", scalar("-.inf", true), "!!float", false},
      {"plain truth word", scalar("yes", true), "!!bool", false},
      {"empty", scalar("", true), "!!null", true},
      {"tilde", scalar("~", true), "!!null", true},
      {"Null", scalar("Null", true), "!!null", true},
      {"quoted null", scalar("null", false), "!!str", false},
      {"quoted integer", scalar("5", false), "!!str", false},
      {"explicit null", scalar("x", false, "tag:yaml.org,2002:null"), "!!null", true},
      {"explicit int", scalar("7", false, "tag:yaml.org,2002:int"), "!!int", false},
      {"local tag", scalar("7", false, "!custom"), "!custom", false},
      {"mapping", collection(NodeKind::Mapping), "!!map", false},
      {"sequence", collection(NodeKind::Sequence), "!!seq", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shortTag(c.node), c.tag);
    EXPECT_EQ(isNull(c.node), c.null);
  }
}

// The text "x" with the merge tag counts, while a quoted "<<" is an ordinary key.
TEST(IsMergeKey, OnlyPlainOrTagged) {
  EXPECT_TRUE(isMergeKey(scalar("<<", true)));
  EXPECT_TRUE(isMergeKey(scalar("x", false, "tag:yaml.org,2002:merge")));
  EXPECT_FALSE(isMergeKey(scalar("<<", false)));
  EXPECT_FALSE(isMergeKey(scalar("<<<", true)));
}

}  // namespace
}  // namespace vessard::yaml

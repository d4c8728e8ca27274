/*
 * Feeds small YAML texts to findUnknownKeys and compares a one-line summary of each finding, then
 * tests nearestKey and describeUnknownKey on their own. The summaries put line, key and suggestion
 * in one string, so a wrong order or a missing suggestion fails the same comparison.
 */
#include "config/unknown_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_keys.h"

namespace vessard {
namespace {

// "LINE KEY>SUGGESTION" for each unknown key, in order.
std::vector<std::string> summary(std::string_view text) {
  std::vector<std::string> out;
  for (const UnknownKey& u : findUnknownKeys(text)) {
    out.push_back(std::to_string(u.line) + " " + u.key + ">" + u.suggestion);
  }
  return out;
}

TEST(FindUnknownKeys, ReportsEachKeyNothingReadsWithItsLineAndNearestKey) {
  struct Case {
    std::string_view name;
    std::string_view text;
    // An empty list covers both a file with nothing to report and one that does not parse.
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"known keys only",
       "Listen: ':1'\nDrainTimeout: 5\nSearchPaths:\n  - Match: a\n    Search: [d]\n",
       {}},
      {"case differs", "Listen: ':1'\nDirWhitelist: [a]\n", {"2 DirWhitelist>DirWhiteList"}},
      {"two edits", "Listne: ':1'\n", {"1 Listne>Listen"}},
      {"case and one edit", "searchpath: []\n", {"1 searchpath>SearchPaths"}},
      {"far from everything", "Colour: red\n", {"1 Colour>"}},
      {"search path level",
       "SearchPaths:\n  - match: a\n    Serch: [d]\n    Extra: 1\n",
       {"2 match>Match", "3 Serch>Search", "4 Extra>"}},
      {"a top-level key inside a search path",
       "SearchPaths:\n  - Match: a\n    Listen: x\n",
       {"3 Listen>"}},
      {"a search path key at the top", "Match: a\n", {"1 Match>"}},
      {"merged at the top", "<<: {Lisen: x, LogLevel: 1}\n", {"1 Lisen>Listen"}},
      {"merged list of mappings",
       "<<: [{ContentTyp: x}, {KeyFile: y}]\n",
       {"1 ContentTyp>ContentType"}},
      {"an aliased item is reported once",
       "base: &b {Match: a, Searc: [d]}\nSearchPaths: [*b, *b]\n",
       {"1 base>", "1 Searc>Search"}},
      {"values of unknown keys are not walked", "Extra:\n  Lisen: x\n", {"1 Extra>"}},
      {"keys that are not scalars", "? [a]\n: b\n", {}},
      {"syntax error", "Listen: [\n", {}},
      {"top level not a mapping", "- Lisen\n", {}},
      {"empty", "", {}},
      {"only the first document", "Listen: x\n---\nLisen: y\n", {}},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining cases run after a failure, and the name tells which one failed.
    EXPECT_EQ(summary(c.text), c.want) << c.name;
  }
}

TEST(NearestKey, PrefersTheClosestAndTheFirstOnATie) {
  EXPECT_EQ(nearestKey("LISTEN", configKeys), "Listen");
  // Listen comes earlier in configKeys and is within the limit, so this fails if the search stops
  // at the first key near enough.
  EXPECT_EQ(nearestKey("ListenTL", configKeys), "ListenTLS");  // not Listen, two edits away
  EXPECT_EQ(nearestKey("IdleTimeot", configKeys), "IdleTimeout");
  EXPECT_EQ(nearestKey("Serch", searchPathKeys), "Search");
  EXPECT_EQ(nearestKey("Matc", searchPathKeys), "Match");
  // Three substitutions away from Match, one too many.
  EXPECT_EQ(nearestKey("Mxtxx", searchPathKeys), "");
  // The distance from an empty key is the candidate's length, 5 for Match and 6 for Search, so
  // neither is suggested.
  EXPECT_EQ(nearestKey("", searchPathKeys), "");
}

TEST(DescribeUnknownKey, AsksOnlyWhenThereIsASuggestion) {
  EXPECT_EQ(describeUnknownKey({2, "DirWhitelist", "DirWhiteList"}),
            "line 2: unknown key \"DirWhitelist\"; did you mean \"DirWhiteList\"?");
  // An empty suggestion drops the question and its semicolon.
  EXPECT_EQ(describeUnknownKey({7, "Colour", ""}), "line 7: unknown key \"Colour\"");
}

}  // namespace
}  // namespace vessard

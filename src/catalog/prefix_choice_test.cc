/*
 * Holds the longest-prefix choice to hand-written answers and to the plain scan. A table of cases
 * pins down what scan() must return and then compares choose() with it; the random test has no
 * written answers, so there the scan itself is the reference. compileAll keeps expressions at the
 * indices of their texts, and fillers pads a table past kSetFrom, so that one case runs both with
 * and without the set.
 */
#include "catalog/prefix_choice.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vessard {
namespace {

std::vector<Expression> compileAll(const std::vector<std::string>& texts) {
  std::vector<Expression> out;
  for (const std::string& t : texts) {
    auto [re, err] = compileExpression(t);
    EXPECT_FALSE(err) << t;
    // Pushed even when compiling failed, since EXPECT does not leave the function: index i here
    // stays index i of texts.
    out.push_back(re);
  }
  return out;
}

// Expressions that match no key of these tests, to push a table past the size where the set
// is used.
std::vector<std::string> fillers(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("^/never-" + std::to_string(i) + "/");
  return out;
}

TEST(PrefixChoice, AgreesWithTheScanOnEveryRule) {
  struct Case {
    const char* name;
    std::vector<std::string> matches;
    std::string key;
    int want;  // index among matches, -1 for none
    // A byte offset, not a character count: in the non-ASCII case "/ä/" ends at 4, because ä takes
    // two bytes in UTF-8.
    std::size_t end;
  } cases[] = {
      {"longer prefix wins", {"^/", "^/game/"}, "/game/maps/l.dat", 1, 6},
      {"whatever the order", {"^/game/", "^/"}, "/game/maps/l.dat", 0, 6},
      {"equal ends: the earlier", {"^/data/", "^/dat./"}, "/data/x", 0, 6},
      {"equal ends, other order", {"^/dat./", "^/data/"}, "/data/x", 0, 6},
      {"three tie, the first wins", {"^/a", "^/.", "^/[a-z]"}, "/ab", 0, 2},
      {"leftmost-first, not longest", {"^/(maps|maps2)"}, "/maps2/x", 0, 5},
      {"leftmost-first, other order", {"^/(maps2|maps)"}, "/maps2/x", 0, 6},
      {"lazy repetition", {"^/a+?"}, "/aaa", 0, 2},
      {"greedy beats a shorter entry", {"^/a", "^/a+"}, "/aaa", 1, 4},
      {"case-insensitive expression", {"(?i)^/GAME/"}, "/game/x", 0, 6},
      {"upper case never matches", {"^/Game/"}, "/game/x", -1, 0},
      {"empty expression never counts", {""}, "/a", -1, 0},
      {"empty match beside a real one", {"x*", "^/"}, "/a", 1, 1},
      {"only further in does not count", {"maps/"}, "/maps/x", -1, 0},
      {"at the start and further in", {"maps/|/maps"}, "/maps/x", 0, 5},
      {"unanchored at the start counts", {"/ma"}, "/maps", 0, 3},
      {"end anchor", {"^/game$", "^/"}, "/game", 0, 5},
      {"end anchor fails, shorter wins", {"^/game$", "^/"}, "/game/x", 1, 1},
      {"word boundary", {"^/game\\b", "^/gam"}, "/game/x", 0, 5},
      {"no entry matches", {"^/game/"}, "/other", -1, 0},
      {"empty key", {"^/", "^"}, "", -1, 0},
      {"a cut inside a segment", {"^/ga"}, "/game/x", 0, 3},
      {"non-ASCII", {"^/ä", "^/\\x{e4}/"}, "/ä/x", 1, 4},
  };
  for (const Case& c : cases) {
    // The case alone (scanned), then among fillers before and after it (through the set).
    for (std::size_t before : {std::size_t{0}, PrefixChoice::kSetFrom, std::size_t{100}}) {
      // Only 0 before and 0 after stays below kSetFrom, with at most three expressions; the other
      // five combinations hold at least nine.
      for (std::size_t after : {std::size_t{0}, PrefixChoice::kSetFrom}) {
        std::vector<std::string> texts = fillers(before);
        texts.insert(texts.end(), c.matches.begin(), c.matches.end());
        // The appended z keeps these apart from the fillers in front, so no filler text occurs
        // twice in a table.
        for (const std::string& f : fillers(after)) texts.push_back(f + "z");
        std::vector<Expression> exprs = compileAll(texts);
        PrefixChoice choice(exprs);
        PrefixChoice::Choice got = choice.choose(c.key);
        PrefixChoice::Choice plain = PrefixChoice::scan(exprs, c.key);
        // Fillers in front shift the winner: index 1 in the case becomes 101 behind 100 of them. A
        // miss stays -1 and must not be shifted.
        int want = c.want < 0 ? -1 : c.want + static_cast<int>(before);
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(before) + " before, " +
                     std::to_string(after) + " after");
        EXPECT_EQ(plain.index, want);
        EXPECT_EQ(plain.end, c.end);
        EXPECT_EQ(got.index, plain.index);
        EXPECT_EQ(got.end, plain.end);
      }
    }
  }
}

// Random tables of overlapping expressions over a small alphabet, so that many of them match
// a key at the start, tie, or match only further in; the set must pick what the scan picks.
TEST(PrefixChoice, RandomTablesAgreeWithTheScan) {
  std::mt19937 rng(20221);
  // Each piece is a complete expression, so they can be joined in any order and still compile. The
  // bare a|b splits the whole text: in ^/a|b the anchor binds only the left branch, and the right
  // one can match further in.
  const std::vector<std::string> pieces = {"/",  "a",  "b",     "ab",  "a|b",  "(a|ab)", "(ab|a)",
                                           "a*", "b+", "a?",    "a*?", ".",    "[ab]",   "\\b",
                                           "$",  "",   "(?i)A", "x",   "(/a)+"};
  // Uniform over 0 to n - 1, so n must be at least 1.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  int setChoices = 0;
  for (int table = 0; table < 300; ++table) {
    std::vector<std::string> texts;
    // From 8 to 31 expressions, never fewer than kSetFrom, so each table is large enough for the
    // set.
    std::size_t n = PrefixChoice::kSetFrom + pick(24);
    for (std::size_t i = 0; i < n; ++i) {
      std::string t = pick(2) ? "^" : "";
      // One to four pieces. As one piece is empty, a text can end up empty too, which must never
      // win.
      for (std::size_t k = 1 + pick(4); k > 0; --k) t += pieces[pick(pieces.size())];
      texts.push_back(t);
    }
    std::vector<Expression> exprs = compileAll(texts);
    PrefixChoice choice(exprs);
    for (int k = 0; k < 20; ++k) {
      std::string key;
      // Zero to seven characters, so the empty key, which no expression can win, comes up as well.
      for (std::size_t len = pick(8); len > 0; --len) key += "/ab"[pick(3)];
      PrefixChoice::Choice got = choice.choose(key);
      PrefixChoice::Choice plain = PrefixChoice::scan(exprs, key);
      ASSERT_EQ(got.index, plain.index) << "table " << table << ", key \"" << key << "\"";
      ASSERT_EQ(got.end, plain.end) << "table " << table << ", key \"" << key << "\"";
      // Counted from 300 tables with 20 keys each, so 6000 tries, of which more than 1000 have to
      // be hits.
      if (plain.index >= 0) ++setChoices;
    }
  }
  // The tables must really exercise choices, not only misses.
  EXPECT_GT(setChoices, 1000);
}

}  // namespace
}  // namespace vessard

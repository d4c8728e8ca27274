/*
 * Parses a configuration text, walks the mappings that hold settings and collects the keys absent
 * from the known lists, each with its line and nearest known spelling. Walk keeps a stack of
 * mappings to visit and a set of those already pushed; a visit can push more, through merge keys
 * or SearchPaths. The stack does not follow line order, so the findings are sorted at the end.
 */
#include "config/unknown_keys.h"

#include <algorithm>
#include <set>
#include <utility>

#include "config/config_keys.h"
#include "config/yaml_document.h"
#include "config/yaml_scalar.h"
#include "platform/text/ascii.h"

namespace vessard {
namespace {

using yaml::NodeKind;
using yaml::NodeRef;

// Where a mapping stands decides its keys: Match is known inside SearchPaths and unknown at the
// top.
enum class Level { top, searchPath };

std::span<const std::string_view> keysOf(Level level) {
  if (level == Level::top) return configKeys;
  return searchPathKeys;
}

// Levenshtein distance with case ignored, over two rows.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // In round i, previous[j] is the distance between the first i - 1 characters of a and the first
  // j of b, and current[j] the same for i characters.
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t substitution = lowerAscii(a[i - 1]) == lowerAscii(b[j - 1]) ? 0 : 1;
      // In order: delete a's character, insert b's, or replace one with the other, which is free
      // when they differ only in case.
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + substitution});
    }
    std::swap(previous, current);
  }
  // The last swap left the final row in previous. With a empty it is still the starting row,
  // giving b.size().
  return previous[b.size()];
}

// Every mapping is visited once per level, however many aliases and merges reach it, so the
// walk stays as small as the document.
class Walk {
 public:
  void run(NodeRef root) {
    if (root.node == nullptr || root.node->kind != NodeKind::Mapping) return;
    push(root, Level::top);
    while (!pending.empty()) {
      auto [mapping, level] = pending.back();
      pending.pop_back();
      visit(mapping, level);
    }
  }

  std::vector<UnknownKey> found;

 private:
  void push(NodeRef mapping, Level level) {
    if (mapping.node->kind != NodeKind::Mapping) return;
    // The level is part of the entry, so a mapping aliased at both levels is checked against both
    // lists. Marking it on push also ends alias loops.
    if (seen.insert({mapping.node, level}).second) pending.push_back({mapping, level});
  }

  void pushEach(NodeRef sequence, Level level) {
    if (sequence.node->kind != NodeKind::Sequence) return;
    for (NodeRef item : sequence.node->items) push(item, level);
  }

  void visit(NodeRef mapping, Level level) {
    const auto& items = mapping.node->items;
    // Keys and values alternate in items.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      NodeRef key = items[i];
      NodeRef value = items[i + 1];
      if (yaml::isMergeKey(*key.node)) {
        // A merge value is one mapping or a sequence of them. Each call ignores the other's kind,
        // so the pair covers both forms.
        push(value, level);
        pushEach(value, level);
        continue;
      }
      if (key.node->kind != NodeKind::Scalar) continue;
      const std::string& name = key.node->text;
      std::span<const std::string_view> known = keysOf(level);
      if (std::find(known.begin(), known.end(), name) == known.end()) {
        found.push_back({key.line, name, std::string(nearestKey(name, known))});
      } else if (level == Level::top && name == "SearchPaths") {
        pushEach(value, Level::searchPath);
      }
    }
  }

  std::vector<std::pair<NodeRef, Level>> pending;
  std::set<std::pair<const yaml::Node*, Level>> seen;
};

}  // namespace

std::vector<UnknownKey> findUnknownKeys(std::string_view text) {
  auto [doc, err] = yaml::Document::parse(text);
  if (err) return {};
  Walk walk;
  walk.run(doc.root());
  // Stable, so keys on one line keep the order in which they were found.
  std::stable_sort(walk.found.begin(), walk.found.end(),
                   [](const UnknownKey& a, const UnknownKey& b) { return a.line < b.line; });
  // A member is not moved from implicitly on return, so the move is spelled out.
  return std::move(walk.found);
}

std::string_view nearestKey(std::string_view key, std::span<const std::string_view> known) {
  constexpr std::size_t maxEdits = 2;
  std::string_view best;
  // One above the limit, so the strict comparison below both enforces it and keeps the first
  // candidate on a tie.
  std::size_t bestDistance = maxEdits + 1;
  for (std::string_view candidate : known) {
    std::size_t d = editDistance(key, candidate);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

std::string describeUnknownKey(const UnknownKey& unknown) {
  std::string text =
      "line " + std::to_string(unknown.line) + ": unknown key \"" + unknown.key + "\"";
  if (!unknown.suggestion.empty()) text.append("; did you mean \"" + unknown.suggestion + "\"?");
  return text;
}

}  // namespace vessard

// Finding the keys of a configuration file that no setting reads, with the nearest known key.
//
// Walks the first YAML document the way decoding does: the top-level mapping against
// configKeys, each mapping in SearchPaths against searchPathKeys, and the mappings that merge
// keys ("<<") bring in at the level they are merged into. Keys that are not scalars are left
// alone (decoding ignores them as well). A document that does not parse has no unknown keys
// here; loading the configuration reports its error. Pure functions, safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vessard {

struct UnknownKey {
  int line = 0;            // where the key is written, from 1
  std::string key;         // as written
  std::string suggestion;  // the nearest known key, or empty when none is near enough
};

// The unknown keys of text's first document, in line order.
std::vector<UnknownKey> findUnknownKeys(std::string_view text);

// The known key nearest to key: one equal to it ignoring case, else the closest within two
// edits (insertions, deletions, substitutions; case ignored), the first in known order on a
// tie. Empty when none is that close.
std::string_view nearestKey(std::string_view key, std::span<const std::string_view> known);

// "line 2: unknown key \"DirWhitelist\"; did you mean \"DirWhiteList\"?", without the
// question when there is no suggestion.
std::string describeUnknownKey(const UnknownKey& unknown);

}  // namespace vessard

// Decodes the configuration file's text into a Config.
//
// Only the first YAML document is read. Its top-level mapping is decoded over the values the
// Config already holds, by exact key: unknown keys are skipped at every level, a null value
// keeps a text, integer or truth field and empties a list, list items that are null are
// dropped, and every scalar given for a text field is kept as written. Merge keys ("<<") take
// a mapping or a list of mappings; the mapping's own keys win over merged ones, and an earlier
// merged mapping over a later one.
//
// Errors: a syntax error is returned at once, as Document::parse words it. Otherwise all
// conversion errors and repeated keys are gathered, in line order, into one error:
//   yaml: unmarshal errors:
//     line 3: cannot unmarshal !!str `abc` into int64
//     line 7: mapping key "Listen" already defined at line 2
// A value that decodes but cannot be used (a duration that is malformed, zero or negative, a
// network in ProxyProtocol that is none, an AdminListen that is no listener address, a
// DrainDelay without a longer DrainTimeout) is reported when the document has no conversion
// errors, the first in line order, naming the line, the key and the value:
//   line 4: DrainTimeout: "10x": want a decimal number and a unit, ...
// The work of following aliases is bounded (aliasBudget): a document whose aliases would
// expand past it fails as a whole rather than taking hours.
//
// Pure function of its input; safe from any thread for distinct Configs.
#pragma once

#include <cstddef>
#include <string_view>

#include "config/config.h"
#include "platform/base/error.h"

namespace vessard {

// How many mapping entries and list items decoding may visit beyond the document's own nodes.
inline constexpr std::size_t aliasBudget = 1'000'000;

Error decodeConfig(std::string_view text, Config& config);

}  // namespace vessard

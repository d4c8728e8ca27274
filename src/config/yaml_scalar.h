// What a YAML node is when a field reads it: the types of plain scalars, and the integer and
// truth-value texts that the configuration accepts.
//
// Plain scalars are typed by their text with YAML 1.2's core schema, except that the truth
// words include YAML 1.1's y/yes/on and n/no/off forms. Quoted and block scalars are text.
// Integers follow the 1.2 core schema: decimal digits with an optional sign (a leading zero
// does not make them octal: "017" is 17), "0o" octal and "0x" hexadecimal without a sign; no
// '_' separators. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/yaml_document.h"

namespace vessard::yaml {

// The node's tag in short form as messages name it: "!!str", "!!int", "!!null", "!!map",
// "!!seq", ...; an explicit tag outside the YAML namespace as written ("!custom").
std::string shortTag(const Node& n);

// Whether the node stands for nothing: "", "~", "null", "Null", "NULL" unquoted, or tagged !!null.
bool isNull(const Node& n);

// Whether a mapping key is the merge key: "<<" unquoted, or tagged !!merge.
bool isMergeKey(const Node& n);

// The value of an integer text, or nothing when the text is not one or does not fit.
std::optional<std::int64_t> parseInt(std::string_view text);

// The value of a truth word, or nothing for any other text.
std::optional<bool> parseBool(std::string_view text);

}  // namespace vessard::yaml

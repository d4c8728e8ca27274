// The first document of a YAML stream as a tree of nodes, read with libyaml's event parser.
//
// Anchored nodes are stored once and shared by every alias that names them, so an alias never
// copies anything: a document's size in memory follows its text, whatever its aliases would
// expand to. Every use of a node records its own line, so an alias reports where it is written.
// A node's anchor takes effect when the node ends, so no node can contain itself. Nesting is
// bounded (maxDepth) and no function here recurses, so deep input cannot exhaust the stack.
// Later documents of the stream are never read.
//
// A Document owns its nodes; NodeRefs and Node pointers stay valid as long as it lives. It is
// not changed after parse() and may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace vessard::yaml {

enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping };

struct Node;

// One use of a node: the node and the line (counted from 1) where it is written there.
struct NodeRef {
  const Node* node = nullptr;
  int line = 0;
};

struct Node {
  NodeKind kind = NodeKind::Scalar;
  // A plain scalar with no tag, whose type comes from its text (null, bool, int, ...).
  bool plain = false;
  int line = 0;
  // The explicit tag as libyaml expands it ("tag:yaml.org,2002:str"); empty when there is none.
  std::string tag;
  // A scalar's value.
  std::string text;
  // A sequence's items, or a mapping's keys and values in turn: key, value, key, value, ...
  std::vector<NodeRef> items;
};

// Collections nested deeper than this fail to parse.
inline constexpr std::size_t maxDepth = 1000;

class Document {
 public:
  Document() = default;
  // Moving keeps every node in place; a copy would leave its references pointing into the
  // original.
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Parses the first document of text. A syntax error gives "yaml: line N: PROBLEM" with
  // libyaml's description; an alias to an unknown anchor and too deep nesting fail the same way.
  static std::pair<Document, Error> parse(std::string_view text);

  // The document's top node; its node is null when the stream holds no document.
  NodeRef root() const { return top; }

  // How many nodes the document holds (each shared node counted once).
  std::size_t nodeCount() const { return nodes.size(); }

 private:
  std::deque<Node> nodes;
  NodeRef top;

  friend class DocumentBuilder;
};

}  // namespace vessard::yaml

/*
 * Pulls events from libyaml one at a time and turns them into nodes stored in the Document. A
 * scalar is finished by its single event, while a collection stays on a stack of open frames from
 * its start event to its end event and only then joins its parent. Aliases are looked up among the
 * anchors of nodes already finished and add a reference, not a node. The loop in parse() stops at
 * the end of the first document or at the first error, and an error discards the partly built
 * tree.
 */
#include "config/yaml_document.h"

#include <yaml.h>

#include <algorithm>
#include <unordered_map>

namespace vessard::yaml {

namespace {

std::string syntaxError(const yaml_parser_t& parser, std::string_view text) {
  std::size_t line;
  if (parser.error == YAML_READER_ERROR) {
    // The reader reports a byte offset rather than a mark.
    std::size_t end = std::min(parser.problem_offset, text.size());
    line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + end, '\n'));
  } else {
    // libyaml's marks count lines from 0, messages from 1.
    line = parser.problem_mark.line + 1;
  }
  const char* problem = parser.problem ? parser.problem : "unknown problem parsing YAML content";
  return "yaml: line " + std::to_string(line) + ": " + problem;
}

std::string_view anchorOf(const char* anchor) {
  return anchor ? std::string_view(anchor) : std::string_view();
}

}  // namespace

// Turns the event stream into nodes with an explicit stack of open collections.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(Document& doc) : doc(doc) {}

  // Handles one event; sets done at the end of the first document (or of an empty stream).
  Error handle(const yaml_event_t& ev) {
    const int line = static_cast<int>(ev.start_mark.line) + 1;
    switch (ev.type) {
      case YAML_STREAM_END_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        // The stream's end counts too: a stream with no document has no document end event, and
        // parse() would otherwise keep looping.
        done = true;
        return Error();
      case YAML_SCALAR_EVENT: {
        Node& n = newNode(NodeKind::Scalar, line, ev.data.scalar.tag);
        n.text.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        // libyaml counts the non-specific tag "!" as implicit too, yet it makes the scalar text.
        n.plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && ev.data.scalar.tag == nullptr;
        define(anchorOf(reinterpret_cast<const char*>(ev.data.scalar.anchor)), n);
        attach({&n, line});
        return Error();
      }
      case YAML_ALIAS_EVENT:
        return alias(reinterpret_cast<const char*>(ev.data.alias.anchor), line);
      case YAML_SEQUENCE_START_EVENT:
        return open(NodeKind::Sequence, line, ev.data.sequence_start.tag,
                    ev.data.sequence_start.anchor);
      case YAML_MAPPING_START_EVENT:
        return open(NodeKind::Mapping, line, ev.data.mapping_start.tag,
                    ev.data.mapping_start.anchor);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // The frame leaves the stack before attach() runs, so the top is then the parent. With the
        // frame still there, the collection would be added to its own items.
        Frame frame = std::move(stack.back());
        stack.pop_back();
        define(frame.anchor, *frame.node);
        // Uses the line where the collection starts; the line of this event is that of its end.
        attach({frame.node, frame.node->line});
        return Error();
      }
      default:
        return Error();
    }
  }

  bool finished() const { return done; }

 private:
  struct Frame {
    Node* node;
    std::string anchor;
  };

  Node& newNode(NodeKind kind, int line, const yaml_char_t* tag) {
    // A deque keeps its elements in place when it grows at the end. The stack, the anchors and the
    // items all hold pointers to nodes, which a growing vector would leave dangling.
    Node& n = doc.nodes.emplace_back();
    n.kind = kind;
    n.line = line;
    // "!" is the non-specific tag of a quoted or block scalar: it adds nothing.
    if (tag && std::string_view(reinterpret_cast<const char*>(tag)) != "!") {
      n.tag = reinterpret_cast<const char*>(tag);
    }
    return n;
  }

  Error open(NodeKind kind, int line, const yaml_char_t* tag, const yaml_char_t* anchor) {
    // Checked before the node is made: with 1000 collections open, the 1001st is refused. Scalars
    // take no frame and so do not count.
    if (stack.size() >= maxDepth) {
      return Error::make("yaml: line " + std::to_string(line) +
                         ": collections nested deeper than " + std::to_string(maxDepth) +
                         " levels");
    }
    Node& n = newNode(kind, line, tag);
    // The anchor is copied because parse() deletes this event long before the end event needs the
    // name.
    stack.push_back({&n, std::string(anchorOf(reinterpret_cast<const char*>(anchor)))});
    return Error();
  }

  Error alias(const char* name, int line) {
    auto it = anchors.find(name);
    if (it != anchors.end()) {
      attach({it->second, line});
      return Error();
    }
    std::string prefix = "yaml: line " + std::to_string(line) + ": anchor \"" + name + "\" ";
    // The alias has failed by now; this search only picks the message. An open collection with
    // that anchor means the alias stands inside it, as in "&x [1, *x]".
    for (const Frame& f : stack) {
      if (f.anchor == name) return Error::make(prefix + "is used inside its own value");
    }
    return Error::make(prefix + "is not defined");
  }

  // A later anchor of the same name replaces the earlier one for the aliases after it.
  void define(std::string_view anchor, const Node& n) {
    if (!anchor.empty()) anchors[std::string(anchor)] = &n;
  }

  // The top of the stack is the parent. A mapping's keys and values arrive in turn, which gives
  // its items their alternating order.
  void attach(NodeRef ref) {
    if (stack.empty()) {
      doc.top = ref;
    } else {
      stack.back().node->items.push_back(ref);
    }
  }

  Document& doc;
  std::vector<Frame> stack;
  std::unordered_map<std::string, const Node*> anchors;
  bool done = false;
};

std::pair<Document, Error> Document::parse(std::string_view text) {
  // The destructor frees the parser on every return path.
  struct Parser {
    yaml_parser_t p;
    Parser() { yaml_parser_initialize(&p); }
    ~Parser() { yaml_parser_delete(&p); }
  } parser;
  // libyaml reads straight from this memory, so text must stay alive until the loop ends.
  yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  Document doc;
  DocumentBuilder builder(doc);
  while (!builder.finished()) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser.p, &ev)) {
      return {Document(), Error::make(syntaxError(parser.p, text))};
    }
    Error err = builder.handle(ev);
    // Deleted before the error is looked at, so both outcomes free the event. The builder has
    // copied what it keeps.
    yaml_event_delete(&ev);
    if (err) return {Document(), err};
  }
  return {std::move(doc), Error()};
}

}  // namespace vessard::yaml

/*
 * Walks the parsed YAML tree and writes its values into a Config, gathering errors instead of
 * stopping at the first. A mapping is flattened into key and value pairs with its merges resolved,
 * and each known key then goes to the decode method for its field's type. Wrong types and repeated
 * keys collect in one list, unusable values in another, and all steps draw on one shared budget of
 * visits. The outcome must be asked for last, since only then are the lists and the budget turned
 * into one Error.
 */
#include "config/config_decoder.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/duration.h"
#include "config/yaml_document.h"
#include "config/yaml_scalar.h"
#include "platform/net/ip_network.h"
#include "platform/server/listen_address.h"

namespace vessard {

namespace {

using yaml::Node;
using yaml::NodeKind;
using yaml::NodeRef;

// Each NodeRef carries the line where the node was reached, so an aliased value is reported where
// the alias stands, not at its anchor.
struct Pair {
  NodeRef key;
  NodeRef value;
};

struct Problem {
  int line;
  std::string text;
};

// A long value is cut to its first 7 bytes (never inside a UTF-8 sequence) and "...".
std::string shownValue(std::string_view v) {
  if (v.size() <= 10) return std::string(v);
  // The cut moves back while it would start on a UTF-8 continuation byte: in "abcdef\xc3\xa9xyzw"
  // byte 7 is one, so the cut drops to 6 and "abcdef..." is shown.
  std::size_t cut = 7;
  while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;
  return std::string(v.substr(0, cut)) + "...";
}

// A list or mapping used as a key has no text to compare with a field name; such entries are
// skipped without an error.
bool isScalarKey(const Pair& p) { return p.key.node->kind == NodeKind::Scalar; }

class Decoder {
 public:
  explicit Decoder(std::size_t budget) : budget(budget) {}

  void decodeConfig(NodeRef root, Config& c) {
    if (root.node == nullptr || yaml::isNull(*root.node)) return;
    if (root.node->kind != NodeKind::Mapping) return typeError(root, "vessard.Config");
    std::vector<Pair> pairs;
    if (!pairsOf(root, 0, pairs)) return;
    for (const Pair& p : pairs) {
      // Once the budget is gone the other fields are left alone, as result then reports the
      // exhaustion and nothing else.
      if (exhausted) return;
      if (!isScalarKey(p)) continue;
      const std::string& key = p.key.node->text;
      if (key == "Listen") {
        decodeText(p.value, c.Listen);
      } else if (key == "ListenTLS") {
        decodeText(p.value, c.ListenTLS);
      } else if (key == "CertFile") {
        decodeText(p.value, c.CertFile);
      } else if (key == "KeyFile") {
        decodeText(p.value, c.KeyFile);
      } else if (key == "ContentType") {
        decodeText(p.value, c.ContentType);
      } else if (key == "RefererCheck") {
        decodeText(p.value, c.RefererCheck);
      } else if (key == "PakBlackList") {
        decodeTextList(p.value, c.PakBlackList);
      } else if (key == "DirWhiteList") {
        decodeTextList(p.value, c.DirWhiteList);
      } else if (key == "SearchPaths") {
        decodeSearchPaths(p.value, c.SearchPaths);
      } else if (key == "LogLevel") {
        decodeInt(p.value, c.LogLevel);
      } else if (key == "LogTimeStamps") {
        decodeBool(p.value, c.LogTimeStamps);
      } else if (key == "DrainTimeout") {
        decodeDuration(key, p.value, c.DrainTimeout);
      } else if (key == "DrainDelay") {
        decodeDuration(key, p.value, c.DrainDelay);
        // Only remembered here: DrainTimeout may stand further down or come from a merge, so the
        // two can be compared only after the loop.
        drainDelay = p.value;
      } else if (key == "HeaderTimeout") {
        decodeDuration(key, p.value, c.HeaderTimeout);
      } else if (key == "IdleTimeout") {
        decodeDuration(key, p.value, c.IdleTimeout);
      } else if (key == "HandshakeTimeout") {
        decodeDuration(key, p.value, c.HandshakeTimeout);
      } else if (key == "AdminListen") {
        decodeText(p.value, c.AdminListen);
        if (!c.AdminListen.empty()) {
          auto [hp, err] = http::splitHostPort(c.AdminListen);
          if (err) fault(p.value, key, c.AdminListen, err.text());
        }
      } else if (key == "ProxyProtocol") {
        decodeNetworks(key, p.value, c.ProxyProtocol);
      } else if (key == "KeepArchivesOpen") {
        decodeBool(p.value, c.KeepArchivesOpen);
      }
    }
    // A null or malformed DrainDelay leaves the count at its default of 0 and is not faulted again
    // here. Equal values fail: 5s with a DrainTimeout of 5s is refused, 500ms with 30s passes.
    if (drainDelay.node != nullptr && c.DrainDelay.count() > 0 && c.DrainDelay >= c.DrainTimeout) {
      fault(
          drainDelay, "DrainDelay", drainDelay.node->text,
          c.DrainTimeout.count() == 0 ? "needs DrainTimeout" : "must be shorter than DrainTimeout");
    }
  }

  Error result() {
    if (exhausted) {
      return Error::make("yaml: document too complex: aliases expand to more than " +
                         std::to_string(aliasBudget) + " extra nodes");
    }
    if (problems.empty()) {
      if (faults.empty()) return Error();
      // Faults are not stored in line order, since merged entries are decoded after a mapping's
      // own, so the lowest line has to be searched for.
      const Problem& first =
          *std::min_element(faults.begin(), faults.end(),
                            [](const Problem& a, const Problem& b) { return a.line < b.line; });
      return Error::make("line " + std::to_string(first.line) + ": " + first.text);
    }
    // Stable, so that problems on the same line keep the order in which they were found.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    std::string text = "yaml: unmarshal errors:";
    for (const Problem& p : problems) {
      text.append("\n  line ").append(std::to_string(p.line)).append(": ").append(p.text);
    }
    return Error::make(std::move(text));
  }

 private:
  // Takes n visits from the budget; false (and decoding stops) once it runs out.
  bool spend(std::size_t n) {
    // Compared before subtracting because the type is unsigned: 5 asked of 3 would wrap round to a
    // huge budget. Setting it to 0 makes each later request above zero fail too.
    if (n > budget) {
      exhausted = true;
      budget = 0;
      return false;
    }
    budget -= n;
    return true;
  }

  void problem(int line, std::string text) { problems.push_back({line, std::move(text)}); }

  void typeError(NodeRef r, std::string_view type) {
    const Node& n = *r.node;
    std::string text = "cannot unmarshal " + yaml::shortTag(n);
    if (n.kind == NodeKind::Scalar) text.append(" `").append(shownValue(n.text)).append("`");
    text.append(" into ").append(type);
    problem(r.line, std::move(text));
  }

  // The entries of a mapping with its merge keys resolved, appended to out. False when the
  // budget ran out.
  bool pairsOf(NodeRef m, std::size_t depth, std::vector<Pair>& out) {
    const Node& n = *m.node;
    // items alternates keys and values, so 6 items are 3 entries and cost 3. The charge comes
    // before any work, and an aliased mapping pays again on each use.
    if (!spend(n.items.size() / 2)) return false;
    if (checked.insert(&n).second) checkRepeatedKeys(n);
    // Merges are only collected in the first loop and expanded after it, when own holds all the
    // mapping's own keys. That is how an own key wins even when it stands below the "<<".
    std::vector<NodeRef> sources;
    std::unordered_set<std::string_view> own;
    for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
      Pair p{n.items[i], n.items[i + 1]};
      if (yaml::isMergeKey(*p.key.node)) {
        mergeSources(p.value, sources);
        continue;
      }
      out.push_back(p);
      if (isScalarKey(p)) own.insert(p.key.node->text);
    }
    // Bounds the recursion. The return is true because the budget is intact: the mapping's own
    // entries stay in out, and the recorded problem makes the decode fail in the end.
    if (!sources.empty() && depth >= yaml::maxDepth) {
      problem(m.line,
              "merge keys nested deeper than " + std::to_string(yaml::maxDepth) + " levels");
      return true;
    }
    for (NodeRef source : sources) {
      std::vector<Pair> merged;
      if (!pairsOf(source, depth + 1, merged)) return false;
      for (const Pair& p : merged) {
        // `own` also collects the keys of earlier sources, so the first to give a key wins.
        if (isScalarKey(p) && !own.insert(p.key.node->text).second) continue;
        out.push_back(p);
      }
    }
    return true;
  }

  void mergeSources(NodeRef v, std::vector<NodeRef>& sources) {
    static constexpr std::string_view wrongShape =
        "map merge requires map or sequence of maps as the value";
    if (v.node->kind == NodeKind::Mapping) {
      sources.push_back(v);
    } else if (v.node->kind == NodeKind::Sequence && spend(v.node->items.size())) {
      for (NodeRef item : v.node->items) {
        if (item.node->kind == NodeKind::Mapping) {
          sources.push_back(item);
        } else {
          problem(item.line, std::string(wrongShape));
        }
      }
    } else if (!exhausted) {
      problem(v.line, std::string(wrongShape));
    }
  }

  // Each mapping is checked once, however many aliases or merges reach it.
  void checkRepeatedKeys(const Node& n) {
    std::unordered_map<std::string_view, int> first;
    for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
      NodeRef key = n.items[i];
      if (key.node->kind != NodeKind::Scalar) continue;
      auto [it, inserted] = first.emplace(key.node->text, key.line);
      if (!inserted) {
        problem(key.line, "mapping key \"" + key.node->text + "\" already defined at line " +
                              std::to_string(it->second));
      }
    }
  }

  void fault(NodeRef v, std::string_view key, std::string_view value, std::string_view reason) {
    std::string text(key);
    text.append(": \"").append(value).append("\": ").append(reason);
    faults.push_back({v.line, std::move(text)});
  }

  void decodeDuration(std::string_view key, NodeRef v, std::chrono::milliseconds& out) {
    const Node& n = *v.node;
    if (yaml::isNull(n)) return;
    if (n.kind != NodeKind::Scalar) return typeError(v, "duration");
    auto [d, err] = parseDuration(n.text);
    if (err) return fault(v, key, n.text, err.text());
    out = d;
  }

  void decodeNetworks(std::string_view key, NodeRef v, std::vector<std::string>& out) {
    // A grown count means the list or one of its items had the wrong type and is already reported,
    // so there is no text to parse as a network.
    std::size_t problemsBefore = problems.size();
    decodeTextList(v, out);
    if (problems.size() != problemsBefore || v.node->kind != NodeKind::Sequence) return;
    // Goes over the nodes and not over out, because out has lost the null items and the line of
    // each entry.
    for (NodeRef item : v.node->items) {
      if (yaml::isNull(*item.node)) continue;
      auto [network, err] = ipnet::parseNetwork(item.node->text);
      if (err) fault(item, key, item.node->text, err.text());
    }
  }

  void decodeText(NodeRef v, std::string& out) {
    if (v.node->kind != NodeKind::Scalar) return typeError(v, "string");
    if (!yaml::isNull(*v.node)) out = v.node->text;
  }

  void decodeInt(NodeRef v, std::int64_t& out) {
    const Node& n = *v.node;
    if (yaml::isNull(n)) return;
    std::optional<std::int64_t> value;
    // The tag decides before the digits do: '2' in quotes is !!str and 2.5 is !!float, so neither
    // is parsed. An integer too large for 64 bits has the right tag but yields no value, and gets
    // the same message.
    if (n.kind == NodeKind::Scalar && yaml::shortTag(n) == "!!int") value = yaml::parseInt(n.text);
    if (!value) return typeError(v, "int64");
    out = *value;
  }

  void decodeBool(NodeRef v, bool& out) {
    const Node& n = *v.node;
    if (yaml::isNull(n)) return;
    std::optional<bool> value;
    if (n.kind == NodeKind::Scalar && yaml::shortTag(n) == "!!bool")
      value = yaml::parseBool(n.text);
    if (!value) return typeError(v, "bool");
    out = *value;
  }

  void decodeTextList(NodeRef v, std::vector<std::string>& out) {
    const Node& n = *v.node;
    if (yaml::isNull(n)) return out.clear();
    if (n.kind != NodeKind::Sequence) return typeError(v, "[]string");
    if (!spend(n.items.size())) return;
    // Filled apart from out, so a list replaces the old one whole. An item of the wrong type
    // leaves an empty text in it, which does no harm as the recorded problem fails the decode.
    std::vector<std::string> list;
    for (NodeRef item : n.items) {
      if (yaml::isNull(*item.node)) continue;
      std::string text;
      decodeText(item, text);
      list.push_back(std::move(text));
    }
    out = std::move(list);
  }

  void decodeSearchPaths(NodeRef v, std::vector<ConfigSearchPath>& out) {
    const Node& n = *v.node;
    if (yaml::isNull(n)) return out.clear();
    if (n.kind != NodeKind::Sequence) return typeError(v, "[]vessard.ConfigSearchPath");
    if (!spend(n.items.size())) return;
    std::vector<ConfigSearchPath> list;
    for (NodeRef item : n.items) {
      if (yaml::isNull(*item.node)) continue;
      if (item.node->kind != NodeKind::Mapping) {
        typeError(item, "vessard.ConfigSearchPath");
        continue;
      }
      std::vector<Pair> pairs;
      // Each item is flattened on its own from depth 0, so a search path can merge a shared
      // mapping. When the budget runs out, out keeps its former value.
      if (!pairsOf(item, 0, pairs)) return;
      ConfigSearchPath sp;
      for (const Pair& p : pairs) {
        if (!isScalarKey(p)) continue;
        if (p.key.node->text == "Match") {
          decodeText(p.value, sp.Match);
        } else if (p.key.node->text == "Search") {
          decodeTextList(p.value, sp.Search);
        }
      }
      list.push_back(std::move(sp));
    }
    out = std::move(list);
  }

  std::size_t budget;
  bool exhausted = false;
  std::vector<Problem> problems;
  std::vector<Problem> faults;  // values that decode but cannot be used
  NodeRef drainDelay{};
  // Nodes are told apart by address, so the parsed document must outlive the Decoder.
  std::unordered_set<const Node*> checked;
};

}  // namespace

// Fields are written as they are met, so after an error config may hold a mix of old and new
// values and should be dropped.
Error decodeConfig(std::string_view text, Config& config) {
  auto [doc, err] = yaml::Document::parse(text);
  if (err) return err;
  // Without aliases each node is visited at most once, so a long plain document cannot run out. A
  // document of 500 nodes may make 1,000,500 visits.
  Decoder decoder(doc.nodeCount() + aliasBudget);
  decoder.decodeConfig(doc.root(), config);
  return decoder.result();
}

}  // namespace vessard

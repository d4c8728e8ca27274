/*
 * Parses short YAML texts and checks the resulting tree, the line numbers and the exact error
 * messages. Most tests look a key up in the top mapping through valueOf() and compare the node or
 * the line of its use. The limits on nesting and on reading past the first document are tested
 * from both their accepted and refused sides where there are two.
 */
#include "config/yaml_document.h"

#include <gtest/gtest.h>

namespace vessard::yaml {
namespace {

// Steps over items in pairs, since keys and values alternate, and returns the first match or null.
// The line comes from the reference, not from the node, so for an alias it is where the alias is
// written; it is left alone when the key is missing.
const Node* valueOf(const Node& mapping, std::string_view key, int* line = nullptr) {
  for (std::size_t i = 0; i + 1 < mapping.items.size(); i += 2) {
    if (mapping.items[i].node->text == key) {
      if (line) *line = mapping.items[i + 1].line;
      return mapping.items[i + 1].node;
    }
  }
  return nullptr;
}

TEST(Document, ScalarsKeepTextStyleTagAndLine) {
  auto [doc, err] = Document::parse(
      "a: 8080\n"
      "b: 'quoted'\n"
      "c:\n"
      "d: !!str 5\n"
      "e: |\n"
      "  block\n");
  ASSERT_FALSE(err) << err.text();
  const Node& top = *doc.root().node;
  ASSERT_EQ(top.kind, NodeKind::Mapping);
  struct Case {
    const char* key;
    const char* text;
    bool plain;
    const char* tag;
    int line;
  } cases[] = {
      {"a", "8080", true, "", 1},
      {"b", "quoted", false, "", 2},
      {"c", "", true, "", 3},  // an empty value sits on its key's line
      {"d", "5", false, "tag:yaml.org,2002:str", 4},
      {"e", "block\n", false, "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    int line = 0;
    const Node* n = valueOf(top, c.key, &line);
    // Must stop the test here, as the checks below read through the pointer.
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->text, c.text);
    EXPECT_EQ(n->plain, c.plain);
    EXPECT_EQ(n->tag, c.tag);
    EXPECT_EQ(line, c.line);
  }
}

TEST(Document, AliasesShareTheNodeAndKeepTheirOwnLine) {
  auto [doc, err] = Document::parse(
      "base: &b [x, y]\n"
      "one: *b\n"
      "two: *b\n");
  ASSERT_FALSE(err) << err.text();
  const Node& top = *doc.root().node;
  int line1 = 0, line2 = 0;
  const Node* one = valueOf(top, "one", &line1);
  const Node* two = valueOf(top, "two", &line2);
  // Compares addresses: equal text in a copied node would not pass.
  EXPECT_EQ(one, valueOf(top, "base"));
  EXPECT_EQ(one, two);
  EXPECT_EQ(line1, 2);
  EXPECT_EQ(line2, 3);
  // Three keys, three values of which one is shared, and its two items.
  EXPECT_EQ(doc.nodeCount(), 7u);
}

TEST(Document, LaterAnchorOfTheSameNameWins) {
  // An alias is bound when it is read, so redefining x on the third line leaves b at "1" and only
  // d gets "2".
  auto [doc, err] = Document::parse("a: &x 1\nb: *x\nc: &x 2\nd: *x\n");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(valueOf(*doc.root().node, "b")->text, "1");
  EXPECT_EQ(valueOf(*doc.root().node, "d")->text, "2");
}

TEST(Document, EmptyStreamHasNoRoot) {
  // None of these texts starts a document, so parsing succeeds and the root stays null.
  for (const char* text : {"", "# only a comment\n", "\n\n"}) {
    SCOPED_TRACE(text);
    auto [doc, err] = Document::parse(text);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(doc.root().node, nullptr);
  }
}

TEST(Document, OnlyTheFirstDocumentIsRead) {
  // These are malformed second documents, such as an unclosed "[". Parsing succeeds only because
  // no event is asked for after the first document ends.
  for (const char* second : {"[", "\"unterminated", "%BAD\n---\n", "\t: x", "]"}) {
    SCOPED_TRACE(second);
    auto [doc, err] = Document::parse(std::string("a: 1\n---\n") + second);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(valueOf(*doc.root().node, "a")->text, "1");
  }
}

// The lines come from three places: the invalid UTF-8 case from a byte offset, the other syntax
// errors from libyaml's mark, and the alias and depth errors from the builder's own event line.
// The text is a std::string because the depth case is built at run time, with 1001 opening
// brackets against a limit of 1000.
TEST(Document, Errors) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"unclosed flow sequence", "a: [1, 2\nb: 3\n",
       "yaml: line 2: did not find expected ',' or ']'"},
      {"tab indentation", "a:\n\tb: 1\n",
       "yaml: line 2: found character that cannot start any token"},
      {"bad indentation", "a:\n  b: 1\n c: 2\n", "yaml: line 3: did not find expected key"},
      {"invalid UTF-8 on line 2", "a: 1\nb: \xff\n", "yaml: line 2: invalid leading UTF-8 octet"},
      {"undefined alias", "a: 1\nb: *nope\n", "yaml: line 2: anchor \"nope\" is not defined"},
      {"alias inside its own anchor", "a: &x [1, *x]\n",
       "yaml: line 1: anchor \"x\" is used inside its own value"},
      {"nested too deep", std::string(maxDepth + 1, '[') + std::string(maxDepth + 1, ']'),
       "yaml: line 1: collections nested deeper than 1000 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [doc, err] = Document::parse(c.text);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), c.want);
  }
}

TEST(Document, NestingUpToTheLimitParses) {
  // Exactly 1000 nested sequences, the innermost one empty, so there is one node for each pair of
  // brackets.
  auto [doc, err] = Document::parse(std::string(maxDepth, '[') + std::string(maxDepth, ']'));
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(doc.nodeCount(), maxDepth);
}

}  // namespace
}  // namespace vessard::yaml

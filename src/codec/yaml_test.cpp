/*
 * Tests of yaml::Parse covering the tree's shape, scalar style and tags, aliases and duplicate
 * keys kept as written, first-document-only parsing, empty input, error text and the depth limit.
 * ParseRoot is used where a test expects a successful, non-empty parse.
 */
#include "codec/yaml.h"

#include <gtest/gtest.h>

namespace zpa::yaml {
namespace {

// A failed or empty parse is reported through EXPECT, and a default Node comes back so the
// caller's own assertions fail instead of dereferencing an error.
Node ParseRoot(std::string_view text) {
  auto doc = Parse(text);
  EXPECT_TRUE(doc) << doc.error().message();
  if (!doc) return Node{};
  EXPECT_FALSE(doc->empty);
  return doc->root;
}

TEST(Yaml, BuildsTreeWithScalarStyles) {
  Node root = ParseRoot(
      "services:\n"
      "  web:\n"
      "    image: \"nginx:1\"\n"
      "    privileged: true\n"
      "    command: !!str 5\n"
      "    volumes:\n"
      "      - /data:/data\n"
      "      - {source: '/run/docker.sock', target: /x}\n"
      "    script: |\n"
      "      line one\n"
      "      line two\n"
      "    empty:\n");
  ASSERT_EQ(root.kind, Kind::Mapping);
  ASSERT_EQ(root.members.size(), 1u);
  EXPECT_EQ(root.members[0].first.value, "services");
  // members[0].second is the mapping under "services", and its first member's value is the "web"
  // mapping.
  const Node& web = root.members[0].second.members[0].second;
  ASSERT_EQ(web.kind, Kind::Mapping);
  // The six keys in order are image, privileged, command, volumes, script and empty.
  ASSERT_EQ(web.members.size(), 6u);
  EXPECT_EQ(web.members[0].second.value, "nginx:1");
  EXPECT_FALSE(web.members[0].second.plain);
  EXPECT_EQ(web.members[1].second.value, "true");
  EXPECT_TRUE(web.members[1].second.plain);
  // The `!!` handle expands to the full YAML core tag prefix, so `!!str` arrives as the long form.
  EXPECT_EQ(web.members[2].second.tag, "tag:yaml.org,2002:str");
  const Node& volumes = web.members[3].second;
  ASSERT_EQ(volumes.kind, Kind::Sequence);
  ASSERT_EQ(volumes.items.size(), 2u);
  EXPECT_EQ(volumes.items[0].value, "/data:/data");
  EXPECT_EQ(volumes.items[1].members[0].second.value, "/run/docker.sock");
  // A literal block keeps its line breaks, and default clipping keeps exactly one final newline.
  EXPECT_EQ(web.members[4].second.value, "line one\nline two\n");
  // A key with no value gives an empty plain scalar, not a missing member.
  EXPECT_EQ(web.members[5].second.kind, Kind::Scalar);
  EXPECT_EQ(web.members[5].second.value, "");
  EXPECT_TRUE(web.members[5].second.plain);
}

// The merge key stays an ordinary "<<" key whose value is an alias node, and both "image" entries
// survive in order.
TEST(Yaml, AliasesMergeKeysAndDuplicatesStayAsWritten) {
  Node root = ParseRoot(
      "base: &b {privileged: true}\n"
      "svc:\n"
      "  <<: *b\n"
      "  image: x\n"
      "  image: y\n"
      "other: *b\n");
  ASSERT_EQ(root.members.size(), 3u);
  const Node& svc = root.members[1].second;
  ASSERT_EQ(svc.members.size(), 3u);
  EXPECT_EQ(svc.members[0].first.value, "<<");
  EXPECT_EQ(svc.members[0].second.kind, Kind::Alias);
  EXPECT_EQ(svc.members[0].second.value, "b");
  EXPECT_EQ(svc.members[1].second.value, "x");
  EXPECT_EQ(svc.members[2].second.value, "y");
  EXPECT_EQ(root.members[2].second.kind, Kind::Alias);
  // An alias node carries only the anchor name, never a copy of the anchored mapping.
  EXPECT_TRUE(root.members[2].second.members.empty());
}

TEST(Yaml, FirstDocumentOnlyAndEmptyInput) {
  // The second document is malformed but is never read, so the parse still succeeds.
  Node first = ParseRoot("a: 1\n---\nb: [unclosed\n");
  ASSERT_EQ(first.members.size(), 1u);
  EXPECT_EQ(first.members[0].first.value, "a");

  // A default view (null data), an empty string, a comment and blank lines all reach stream end
  // before any document starts, so each is marked empty.
  for (std::string_view text : {std::string_view(), std::string_view(""),
                                std::string_view("# only a comment\n"), std::string_view("\n\n")}) {
    auto doc = Parse(text);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->empty) << text;
  }
  // An explicit document start with no content yields an empty scalar root, so `empty` stays
  // false.
  auto bare = Parse("---\n");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->empty);
  EXPECT_EQ(bare->root.kind, Kind::Scalar);
}

TEST(Yaml, SyntaxErrorsCarryLineAndProblem) {
  const std::pair<const char*, const char*> cases[] = {
      {"services:\n  web:\n    image: a: b\n",
       "yaml: line 3: mapping values are not allowed in this context"},
      {"a: 'unclosed\n", "yaml: line 2: found unexpected end of stream"},
      {"a: [1, 2\nb: 3\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"a: *missing\n", nullptr},  // aliases are not resolved, so not checked
      {"a:\n\tb: 1\n", "yaml: line 2: found character that cannot start any token"},
  };
  for (const auto& [text, error] : cases) {
    auto doc = Parse(text);
    if (error == nullptr) {
      EXPECT_TRUE(doc) << text;
      continue;
    }
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error().message(), error) << text;
  }
}

TEST(Yaml, DeepNestingFailsCleanly) {
  std::string deep(100000, '[');
  auto doc = Parse(deep);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(), "yaml: line 1: nesting deeper than 1000 levels");

  // Exactly 1000 levels is the limit and is accepted.
  std::string ok = std::string(1000, '[') + std::string(1000, ']');
  auto fine = Parse(ok);
  ASSERT_TRUE(fine) << fine.error().message();
  EXPECT_EQ(fine->root.kind, Kind::Sequence);

  std::string indented;
  for (int i = 0; i < 1500; ++i) indented += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  auto blocks = Parse(indented);
  ASSERT_FALSE(blocks);
  EXPECT_EQ(blocks.error().message(), "yaml: line 1001: nesting deeper than 1000 levels");
}

}  // namespace
}  // namespace zpa::yaml

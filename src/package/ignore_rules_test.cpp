#include "package/ignore_rules.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace zpa {
namespace {

struct ruleCase {
  std::string text;  // the ignore file
  std::string path;
  bool isDir;
  bool ignored;  // left out, its parent directories looked at
};

constexpr bool kDir = true;
constexpr bool kFile = false;

TEST(IgnoreRulesTest, DecidesPaths) {
  const std::vector<ruleCase> cases = {
      // A pattern without a slash matches the last element at any depth.
      {"*.log", "a.log", kFile, true},
      {"*.log", "deep/er/a.log", kFile, true},
      {"*.log", "a.log.txt", kFile, false},
      {"*.log", "a.LOG", kFile, false},
      {".DS_Store", "assets/.DS_Store", kFile, true},
      {"*~", "bin/app~", kFile, true},
      {"*~", "bin/app", kFile, false},
      {".git", ".git/objects/ab/cd", kFile, true},
      {"logs", "logs", kDir, true},
      // Blank lines and comments; "\#" and "\!" start a pattern with "#" or "!".
      {"\n   \n# a.txt\n", "a.txt", kFile, false},
      {"#a.txt", "#a.txt", kFile, false},
      {"\\#a.txt", "#a.txt", kFile, true},
      {"\\!a.txt", "!a.txt", kFile, true},
      {" a.txt", "a.txt", kFile, false},  // leading spaces count
      // Trailing spaces are dropped unless escaped; tabs stay; CRLF ends a line.
      {"a.txt  ", "a.txt", kFile, true},
      // A leading byte-order mark is not part of the first pattern, and only
      // there is it skipped.
      {"\xEF\xBB\xBF*.log", "a.log", kFile, true},
      {"\xEF\xBB\xBF#*.log\n", "a.log", kFile, false},
      {"a.txt\n\xEF\xBB\xBF*.log", "a.log", kFile, false},
      {"a.txt\\ ", "a.txt ", kFile, true},
      {"a.txt\\ ", "a.txt", kFile, false},
      {"a.txt\t", "a.txt", kFile, false},
      {"a.txt\r\nb.txt\r\n", "a.txt", kFile, true},
      {"a.txt\r\nb.txt\r\n", "b.txt", kFile, true},
      // The last matching pattern wins.
      {"*.log\n!keep.log", "keep.log", kFile, false},
      {"*.log\n!keep.log", "other.log", kFile, true},
      {"!keep.log\n*.log", "keep.log", kFile, true},
      // Nothing below a directory left out is taken back in...
      {"build/\n!build/keep.txt", "build/keep.txt", kFile, true},
      {"build\n!keep.txt", "build/keep.txt", kFile, true},
      // ...but what is inside a directory that is itself kept can be.
      {"/*\n!/src\n/src/*\n!/src/keep", "src/keep", kFile, false},
      {"/*\n!/src\n/src/*\n!/src/keep", "src/other", kFile, true},
      {"/*\n!/src\n/src/*\n!/src/keep", "top.txt", kFile, true},
      {"data/**\n!data/keep", "data/keep", kFile, false},
      {"data/**\n!data/keep", "data/sub/x", kFile, true},
      // A trailing slash matches directories only, at any depth.
      {"cache/", "cache", kDir, true},
      {"cache/", "cache", kFile, false},
      {"cache/", "a/b/cache", kDir, true},
      {"cache/", "cache/file", kFile, true},
      // A leading or middle slash anchors to the root.
      {"/todo", "todo", kFile, true},
      {"/todo", "sub/todo", kFile, false},
      {"doc/notes", "doc/notes", kFile, true},
      {"doc/notes", "a/doc/notes", kFile, false},
      {"doc/notes/", "doc/notes", kDir, true},
      {"doc/notes/", "doc/notes", kFile, false},
      // "*" and "?" stop at a slash; "?" is one UTF-8 character.
      {"doc/*.md", "doc/a.md", kFile, true},
      {"doc/*.md", "doc/sub/a.md", kFile, false},
      {"*", "anything/at/all", kFile, true},
      {"?.c", "a.c", kFile, true},
      {"?.c", "ab.c", kFile, false},
      {"?.c", "\xc3\xa9.c", kFile, true},
      {"a?b", "a/b", kFile, false},
      {"a*b", "a/b", kFile, false},
      {"\\*", "*", kFile, true},
      {"\\*", "a", kFile, false},
      // Sets: ranges, negation, "]" first, "-" first or last, classes, UTF-8.
      {"[abc].c", "b.c", kFile, true},
      {"[abc].c", "d.c", kFile, false},
      {"[a-c]x", "bx", kFile, true},
      {"[a-c]x", "dx", kFile, false},
      {"[!a-c]x", "dx", kFile, true},
      {"[!a-c]x", "ax", kFile, false},
      {"[^a-c]x", "ax", kFile, false},
      {"[]]x", "]x", kFile, true},
      {"[!]]x", "]x", kFile, false},
      {"[-a]x", "-x", kFile, true},
      {"[a-]x", "-x", kFile, true},
      {"[a\\]]x", "]x", kFile, true},
      {"[[:digit:]]x", "5x", kFile, true},
      {"[[:digit:]]x", "ax", kFile, false},
      {"[[:upper:][:digit:]]", "Q", kFile, true},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", kFile, true},
      {"[\xc3\xa0-\xc3\xbf]", "e", kFile, false},
      {"a[/]b", "a/b", kFile, false},
      // "**": leading, middle and trailing; elsewhere a plain "*".
      {"**/foo", "foo", kFile, true},
      {"**/foo", "a/b/foo", kFile, true},
      {"**/foo/bar", "x/foo/bar", kFile, true},
      {"**/foo/bar", "x/foo/x/bar", kFile, false},
      {"a/**/b", "a/b", kFile, true},
      {"a/**/b", "a/x/y/b", kFile, true},
      {"a/**/b", "a/x/y/c", kFile, false},
      {"a/**/b", "x/a/b", kFile, false},
      {"abc/**", "abc/x/y", kFile, true},
      {"abc/**", "abc", kDir, false},
      {"abc/**", "abc", kFile, false},
      {"/**", "x", kFile, true},
      {"foo**bar", "fooxbar", kFile, true},
      {"foo**bar", "foo/bar", kFile, false},
      {"**foo", "a/xfoo", kFile, true},
      {"a/**/**/b", "a/b", kFile, true},
      {"a\\/b", "a/b", kFile, true},
  };
  for (const ruleCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rules " << ::testing::PrintToString(c.text) << ", path "
                                      << c.path << (c.isDir ? "/" : ""));
    Result<IgnoreRules> rules = IgnoreRules::Parse(c.text);
    ASSERT_TRUE(rules) << rules.error().message();
    EXPECT_EQ(rules->LeavesOut(c.path, c.isDir) != nullptr, c.ignored);
  }
}

// The rule named is the one that decided: the last that matched, or the one
// that left out a parent directory.
TEST(IgnoreRulesTest, NamesTheDecidingRule) {
  Result<IgnoreRules> rules = IgnoreRules::Parse("# comment\n*.json\n\nassets/  \n!*.png\n");
  ASSERT_TRUE(rules) << rules.error().message();
  const IgnoreRule* rule = rules->LeavesOut("manifest.json", false);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->Line, 2);
  EXPECT_EQ(rule->Text, "*.json");
  rule = rules->LeavesOut("assets/icon.png", false);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->Line, 4);
  EXPECT_EQ(rule->Text, "assets/");
  // The walk, already past "assets", finds the negation deciding the file.
  rule = rules->Decide("assets/icon.png", false);
  ASSERT_NE(rule, nullptr);
  EXPECT_TRUE(rule->Negated);
  EXPECT_FALSE(rules->Ignores("assets/icon.png", false));
}

TEST(IgnoreRulesTest, RefusesMalformedLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ok\n# fine\n[abc\n", ".zpaignore line 3 (\"[abc\"): \"[\" is never closed"},
      {"[]", ".zpaignore line 1 (\"[]\"): \"[\" is never closed"},
      {"[!]", ".zpaignore line 1 (\"[!]\"): \"[\" is never closed"},
      {"[a\\", ".zpaignore line 1 (\"[a\\\\\"): \"[\" is never closed"},
      {"x[[:word:]]", ".zpaignore line 1 (\"x[[:word:]]\"): unknown character class \"[:word:]\""},
      {"\n\nfoo\\", ".zpaignore line 3 (\"foo\\\\\"): ends in a lone backslash"},
      {"a\n!", ".zpaignore line 2 (\"!\"): no pattern"},
      {"/", ".zpaignore line 1 (\"/\"): no pattern"},
      {"!/\n", ".zpaignore line 1 (\"!/\"): no pattern"},
  };
  for (const auto& [text, message] : cases) {
    Result<IgnoreRules> rules = IgnoreRules::Parse(text);
    ASSERT_FALSE(rules) << text;
    EXPECT_EQ(rules.error().message(), message);
  }
}

TEST(IgnoreRulesTest, LineLimit) {
  std::string text;
  for (int i = 0; i < maxIgnoreFileLines; ++i) text += i % 2 == 0 ? "\n" : "*.tmp\n";
  EXPECT_TRUE(IgnoreRules::Parse(text));
  Result<IgnoreRules> over = IgnoreRules::Parse(text + "x");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), ".zpaignore has more than 1000 lines");
}

// Stars that could each take any share of the name must not make the match
// try every way of sharing it out.
TEST(IgnoreRulesTest, StarsCostNoMoreThanTheProductOfTheLengths) {
  std::string stars;
  for (int i = 0; i < 30; ++i) stars += "*a";
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "**/a/";
  Result<IgnoreRules> rules = IgnoreRules::Parse(stars + "b\n" + deep + "b\n");
  ASSERT_TRUE(rules) << rules.error().message();
  std::string name(250, 'a');
  std::string path;
  for (int i = 0; i < 200; ++i) path += "a/";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rules->Ignores(name, false));
  EXPECT_FALSE(rules->Ignores(path + "c", false));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace zpa

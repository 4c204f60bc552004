/*
 * Tests the ignore file's two entry points and how source checks use it. A table of rule texts and
 * manifests goes through CheckIgnoreKeepsRequired, expecting either acceptance or one exact
 * refusal message. LoadIgnoreFile is tried with no file, with files at and just over the size
 * limit, and with three kinds of entry that are not regular files. ValidateSource and Build are
 * then run on a temporary tree, to see ignored files go uncounted and ignore-file errors come out
 * of both.
 */
#include "package/ignore_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "package/builder.h"
#include "package/testtree_test.h"

namespace zpa {
namespace {

using testing::TempTree;

// A native manifest with both wizard forms, so the icon, the executable and the two forms are all
// required here.
Manifest withWizard() {
  Manifest m;
  m.Icon = "assets/icon.png";
  m.Runtime = "native";
  m.Native = NativeSpec{"bin/app", {}, "."};
  m.Wizard = WizardSpec{"wizard/install.json", "wizard/config.json", std::nullopt};
  return m;
}

// Has no executable and no wizard, so "bin/" and "wizard/" leave out nothing it needs.
Manifest container() {
  Manifest m;
  m.Icon = "assets/icon.png";
  m.Runtime = "docker";
  m.Docker = DockerSpec{"deploy/compose.yml"};
  return m;
}

TEST(IgnoreFileTest, RefusesRulesThatDropWhatTheManifestNeeds) {
  struct refusalCase {
    const char* rules;
    Manifest manifest;
    std::string message;  // empty: accepted
  };
  const std::vector<refusalCase> cases = {
      {"*.json", withWizard(), ".zpaignore line 1 (\"*.json\") would leave out manifest.json"},
      {"# assets\nassets/  \n!assets/icon.png", withWizard(),
       ".zpaignore line 2 (\"assets/\") would leave out the icon assets/icon.png"},
      {"*.png\n!icon.png", withWizard(), ""},
      {"bin", withWizard(),
       ".zpaignore line 1 (\"bin\") would leave out the native executable bin/app"},
      {"/bin/*\n!/bin/app", withWizard(), ""},
      {"!wizard/install.json\nwizard/install.json", withWizard(),
       ".zpaignore line 2 (\"wizard/install.json\") would leave out the install form "
       "wizard/install.json"},
      {"**/config.json", withWizard(),
       ".zpaignore line 1 (\"**/config.json\") would leave out the configuration form "
       "wizard/config.json"},
      {"*.yml", container(),
       ".zpaignore line 1 (\"*.yml\") would leave out the Compose file deploy/compose.yml"},
      {"*.yml", withWizard(), ""},
      {"bin/\nwizard/", container(), ""},
      {"manifest.json/\nicon.png/", withWizard(), ""},
      {"", withWizard(), ""},
  };
  for (const refusalCase& c : cases) {
    SCOPED_TRACE(c.rules);
    auto rules = IgnoreRules::Parse(c.rules);
    ASSERT_TRUE(rules) << rules.error().message();
    Status s = CheckIgnoreKeepsRequired(*rules, c.manifest);
    // An empty expected message means the rules must be accepted.
    if (c.message.empty()) {
      EXPECT_TRUE(s) << s.error().message();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.message);
    }
  }
}

TEST(IgnoreFileTest, ReadsOnlyARegularFileWithinTheLimit) {
  TempTree t;
  // With no .zpaignore, the result is empty rules rather than a failure.
  auto none = LoadIgnoreFile(DefaultEnv(), t.path());
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->Empty());

  // 65535 '#' bytes plus a newline make exactly 65536 bytes: one comment line, accepted.
  t.Write(".zpaignore", std::string(maxIgnoreFileSize - 1, '#') + "\n");
  auto full = LoadIgnoreFile(DefaultEnv(), t.path());
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_TRUE(full->Empty());

  // One byte more, 65537, is refused.
  t.Write(".zpaignore", std::string(maxIgnoreFileSize, '#') + "\n");
  auto over = LoadIgnoreFile(DefaultEnv(), t.path());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), ".zpaignore is larger than 65536 bytes");

  // Neither followed nor waited on.
  const std::string path = t.At(".zpaignore");
  // The unary + turns each captureless lambda into a function pointer, so the braced list has one
  // element type.
  for (auto make :
       {+[](const TempTree& t) { t.Symlink("rules.txt", ".zpaignore"); },
        +[](const TempTree& t) { ASSERT_EQ(::mkfifo(t.At(".zpaignore").c_str(), 0644), 0); },
        +[](const TempTree& t) { t.Mkdir(".zpaignore"); }}) {
    // Clears whatever the previous kind left at the path.
    std::filesystem::remove_all(path);
    // Gives the symlink a real target, so the refusal comes from the link itself and not from a
    // dangling one.
    t.Write("rules.txt", "*.tmp\n");
    make(t);
    auto refused = LoadIgnoreFile(DefaultEnv(), t.path());
    ASSERT_FALSE(refused);
    // This message names the full path, while the size message names only .zpaignore.
    EXPECT_EQ(refused.error().message(), path + " is not a regular file");
  }
}

// The ignore file takes part in validate and build alike, before anything
// else of the tree is looked at.
TEST(IgnoreFileTest, SourceChecksHonourIt) {
  TempTree t;
  t.Write("src/manifest.json", testing::NativeManifest());
  t.Write("src/bin/app", "#!/bin/sh\n", 0755);
  t.Write("src/assets/icon.png", "png");
  t.Write("src/notes.txt~", "backup");
  t.Write("src/.zpaignore", "*~\n");
  auto checked = ValidateSource(DefaultEnv(), t.At("src"));
  ASSERT_TRUE(checked) << checked.error().message();
  // The five files, less notes.txt~ and .zpaignore, leave 3.
  EXPECT_EQ(checked->FileCount, 3);
  auto built = Build(DefaultEnv(), t.At("src"), t.At("out.zpa"), false);
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(built->FileCount, 4);

  // The third line cannot compile, and the dangling link added next is a second fault. Both calls
  // must report the ignore file's error.
  t.Write("src/.zpaignore", "*~\n\n[~\n");
  t.Symlink("nowhere", "src/link");
  for (auto result :
       {ValidateSource(DefaultEnv(), t.At("src")).error().message(),
        Build(DefaultEnv(), t.At("src"), t.At("other.zpa"), false).error().message()}) {
    EXPECT_EQ(result, ".zpaignore line 3 (\"[~\"): \"[\" is never closed");
  }
  // The dangling link is still there, yet the refusal names the rule.
  t.Write("src/.zpaignore", "bin/\n");
  auto refused = Build(DefaultEnv(), t.At("src"), t.At("other.zpa"), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            ".zpaignore line 1 (\"bin/\") would leave out the native executable bin/app");
  // A refused build leaves no output file behind.
  EXPECT_FALSE(t.Exists("other.zpa"));
}

}  // namespace
}  // namespace zpa

/*
 * Tests the store command end to end. A fixture writes a small native demo source tree, builds it
 * into a package and runs the command with captured streams. The tests then check exact argument
 * errors, the help listing and every report line, including each form of the index line when an
 * existing index row is replaced.
 */
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "io/files.h"
#include "io/temp_dir_test.h"
#include "package/builder.h"

namespace zpa {
namespace {

// Builds the manifest for the demo app. The icon field is spliced in only when asked for, so one
// helper yields packages with and without an icon line.
std::string manifestJSON(bool withIcon) {
  std::string icon = withIcon ? R"("icon": "assets/icon.png",)" : "";
  return R"({"schema": 1, "id": "demo.app", "version": "1.0.0", "name": "Demo",
  "description": "A demo.", )" +
         icon + R"( "runtime": "native",
  "web": {"listen": "port", "preferredPort": 7863, "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app", "workingDir": "."}}
)";
}

class StoreCommandTest : public zpa::testing::TempDirTest {
 protected:
  // Builds the demo app (with or without an icon) into `name`; returns its size.
  int64_t BuildPackage(std::string_view name, bool withIcon) {
    // Each variant gets its own source directory, so the icon-less build never picks up an icon
    // file from an earlier build.
    const std::string src = At(withIcon ? "src-icon" : "src-plain");
    EXPECT_TRUE(MakeDirs(DefaultEnv(), JoinPath(src, "bin")));
    EXPECT_TRUE(MakeDirs(DefaultEnv(), JoinPath(src, "assets")));
    EXPECT_TRUE(WriteFile(DefaultEnv(), JoinPath(src, "manifest.json"), manifestJSON(withIcon)));
    EXPECT_TRUE(WriteFile(DefaultEnv(), JoinPath(src, "bin/app"), "#!/bin/sh\n", 0755));
    if (withIcon) {
      EXPECT_TRUE(WriteFile(DefaultEnv(), JoinPath(src, "assets/icon.png"), "png"));
    }
    auto built = Build(DefaultEnv(), src, At(name), true);
    EXPECT_TRUE(built) << built.error().message();
    auto st = Stat(DefaultEnv(), At(name));
    // -1 marks a package that could not be stat'ed; the EXPECTs above have already reported the
    // failure.
    return st ? st->st_size : -1;
  }

  struct Run {
    Status status;
    std::string out, err;
  };
  // Calls runStore directly, not through dispatch, and keeps the status and both streams for
  // comparison.
  Run Store(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Status s = runStore(DefaultEnv(), args, out, err);
    return Run{s, out.str(), err.str()};
  }
};

TEST_F(StoreCommandTest, ArgumentErrors) {
  // Each case must fail with exactly this message and print nothing to out. The --bogus case shows
  // that flag parsing fails before the positional and --store-dir checks.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "store requires one .zpa package"},
      {{"pkg.zpa"}, "--store-dir is required"},
      {{"--store-dir", "s"}, "store requires one .zpa package"},
      {{"pkg.zpa", "--store-dir", "  \t"}, "--store-dir is required"},
      {{"a.zpa", "b.zpa", "--store-dir", "s"}, "store requires one .zpa package"},
      {{"pkg.zpa", "--bogus"}, "flag provided but not defined: -bogus"},
      // The import's own error comes back unchanged.
      {{At("none.zpa"), "--store-dir", At("s")},
       "open " + At("none.zpa") + ": no such file or directory"},
  };
  for (const auto& [args, message] : cases) {
    Run r = Store(args);
    ASSERT_FALSE(r.status) << message;
    EXPECT_EQ(r.status.error().message(), message);
    EXPECT_EQ(r.out, "");
  }
  // No failing case, not even the one that reaches the import, may create the store directory.
  EXPECT_FALSE(std::filesystem::exists(At("s")));
}

TEST_F(StoreCommandTest, HelpListsTheOptions) {
  Run r = Store({"-h"});
  ASSERT_FALSE(r.status);
  // -h comes back as an error, with the usage on err. The options are sorted by name (force before
  // store-dir), not listed in the order they were declared.
  EXPECT_EQ(r.status.error().message(), "flag: help requested");
  EXPECT_EQ(r.err,
            "Usage of store:\n"
            "  -force\n"
            "    \treplace an existing entry for the same version\n"
            "  -store-dir string\n"
            "    \tstore directory that holds index.json\n");
}

TEST_F(StoreCommandTest, ReportLines) {
  const int64_t size = BuildPackage("demo.zpa", true);
  const std::string sizeText = std::to_string(size);
  // The store names the entry zorva.demo.app and lays out the detail, icon and package paths from
  // the manifest id and version.
  const std::string head =
      "listed zorva.demo.app 1.0.0\n"
      "  detail   demo.app.json\n"
      "  icon     icons/demo.app.png\n"
      "  package  packages/demo.app-1.0.0.zpa (" +
      sizeText + " bytes)\n";
  Run first = Store({At("demo.zpa"), "--store-dir", At("store")});
  ASSERT_TRUE(first.status) << first.status.error().message();
  EXPECT_EQ(first.out, head + "  index    added a new entry\n");

  // A second import of the same version without --force is refused and prints nothing. This call
  // also shows that the "=" flag form parses with the package given last.
  Run refused = Store({"--store-dir=" + At("store"), At("demo.zpa")});
  ASSERT_FALSE(refused.status);
  EXPECT_EQ(refused.status.error().message(),
            "demo.app.json already exists; pass --force to replace it");
  EXPECT_EQ(refused.out, "");

  // Another writer's row with a package reference: its size is reported when it differs.
  const std::pair<std::string, std::string> previous[] = {
      {"", "  index    replaced the previous entry\n"},
      {R"(, "package": {"path": "p", "sha256": "x", "size": 1000})",
       "  index    replaced the previous entry (1000 -> " + sizeText + " bytes)\n"},
      {R"(, "package": {"size": )" + sizeText + "}", "  index    replaced the previous entry\n"},
      {R"(, "package": {"size": -3})", "  index    replaced the previous entry\n"},
  };
  // Each pass overwrites index.json with one foreign row for the same id, so --force replaces it.
  // The rows have no package, a size of 1000, the same size and a negative size, and only the 1000
  // row shows sizes.
  for (const auto& [ref, line] : previous) {
    ASSERT_TRUE(WriteFile(DefaultEnv(), At("store/index.json"),
                          R"({"apps": [{"id": "zorva.demo.app")" + ref + "}]}"));
    Run again = Store({"--force", "--store-dir", At("store"), At("demo.zpa")});
    ASSERT_TRUE(again.status) << again.status.error().message();
    EXPECT_EQ(again.out, head + line) << ref;
  }
}

TEST_F(StoreCommandTest, NoIconLine) {
  // Without an icon in the manifest, the icon line is left out entirely.
  const int64_t size = BuildPackage("plain.zpa", false);
  Run r = Store({At("plain.zpa"), "--store-dir=" + At("store")});
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(r.out,
            "listed zorva.demo.app 1.0.0\n"
            "  detail   demo.app.json\n"
            "  package  packages/demo.app-1.0.0.zpa (" +
                std::to_string(size) +
                " bytes)\n"
                "  index    added a new entry\n");
}

}  // namespace
}  // namespace zpa

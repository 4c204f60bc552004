// End to end: store upkeep with the catalog verbs on stores filled by the
// binary's own imports, as an operator runs them, and beside running imports.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/temp_dir_test.h"
#include "run_binary.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using e2e::RunZpapack;

const char kVerbs[] =
    "Usage:\n"
    "  zpapack catalog check --store-dir <store-dir> [--deep]\n"
    "  zpapack catalog list --store-dir <store-dir>\n"
    "  zpapack catalog rebuild --store-dir <store-dir>\n"
    "  zpapack catalog prune --store-dir <store-dir> [--dry-run]\n"
    "  zpapack catalog remove <package-id> --store-dir <store-dir>\n";

class CatalogEndToEnd : public zpa::testing::TempDirTest {
 protected:
  RunResult Zpa(const std::vector<std::string>& args) const { return RunZpapack(args, dir_); }

  // init + icon + executable + build: the package `<id>-<version>.zpa`.
  std::string MakePackage(const std::string& id, const std::string& version = "0.1.0") {
    const std::string source = "src-" + id + "-" + version;
    EXPECT_EQ(Zpa({"init", source, "--id", id, "--name", "App " + id}).status, 0);
    const std::string manifest = At(source + "/manifest.json");
    std::string text = *ReadFile(manifest);
    text.replace(text.find("\"0.1.0\""), 7, "\"" + version + "\"");
    EXPECT_TRUE(WriteFile(manifest, text));
    EXPECT_TRUE(WriteFile(At(source + "/assets/icon.png"), "icon of " + id));
    EXPECT_TRUE(WriteFile(At(source + "/bin/app"), "#!/bin/sh\n", 0755));
    const std::string package = id + "-" + version + ".zpa";
    RunResult build = Zpa({"build", source, "--output", package});
    EXPECT_EQ(build.status, 0) << build.err;
    return package;
  }
  void Import(const std::string& package, bool force = false) {
    std::vector<std::string> args = {"store", package, "--store-dir", "st"};
    if (force) args.push_back("--force");
    RunResult r = Zpa(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string Size(const std::string& name) const {
    return std::to_string(fs::file_size(At(name)));
  }
  // index.json without its update time.
  std::string Rows() const {
    std::string text = *ReadFile(At("st/index.json"));
    const size_t at = text.find("  \"updatedAt\"");
    return at == std::string::npos ? text : text.erase(at, text.find('\n', at) + 1 - at);
  }
};

TEST_F(CatalogEndToEnd, VerbsAndTheirArguments) {
  ASSERT_TRUE(MakeDirs(At("st")));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"catalog"}, 1,
       kVerbs + std::string("zpapack: catalog requires a verb: check, list, rebuild, prune or "
                            "remove\n")},
      {{"catalog", "help"}, 0, kVerbs},
      {{"catalog", "Check"}, 1, kVerbs + std::string("zpapack: unknown catalog verb \"Check\"\n")},
      {{"catalog", "check"}, 1, "zpapack: --store-dir is required\n"},
      {{"catalog", "list", "--store-dir", "st", "extra"}, 1,
       "zpapack: unexpected argument \"extra\"\n"},
      {{"catalog", "remove", "--store-dir=st"}, 1,
       "zpapack: catalog remove requires one package id\n"},
      {{"catalog", "remove", "a.app", "b.app", "--store-dir=st"}, 1,
       "zpapack: catalog remove requires one package id\n"},
      {{"catalog", "prune", "--store-dir", "st", "--deep"}, 1,
       "flag provided but not defined: -deep\n"
       "Usage of catalog prune:\n"
       "  -dry-run\n"
       "    \treport what would be removed without removing it\n"
       "  -store-dir string\n"
       "    \tstore directory that holds index.json\n"
       "zpapack: flag provided but not defined: -deep\n"},
      {{"catalog", "list", "--store-dir", "missing"}, 1,
       "zpapack: stat " + At("missing") + ": no such file or directory\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Zpa(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

TEST_F(CatalogEndToEnd, AnOperatorsRound) {
  const std::string old = MakePackage("demo.app", "0.1.0");
  const std::string demo = MakePackage("demo.app", "0.2.0");
  const std::string other = MakePackage("other.app");
  Import(old);
  Import(demo, true);
  Import(other);
  const std::string oldSize = Size(old);

  RunResult check = Zpa({"catalog", "check", "--store-dir", "st"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "unreferenced package file packages/demo.app-0.1.0.zpa (" + oldSize +
                           " bytes)\nchecked 2 apps: 0 problems, 1 unreferenced file (" +
                           oldSize + " bytes)\n");
  RunResult list = Zpa({"catalog", "list", "--store-dir", "st"});
  EXPECT_EQ(list.out, "zorva.demo.app   0.2.0  packages/demo.app-0.2.0.zpa   " + Size(demo) +
                          "\nzorva.other.app  0.1.0  packages/other.app-0.1.0.zpa  " +
                          Size(other) + "\n");

  ASSERT_TRUE(Rename(At("st/icons/other.app.png"), At("other.png")));
  check = Zpa({"catalog", "check", "--store-dir", "st", "--deep"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, "zpapack: the store has 1 problem\n");
  EXPECT_NE(check.out.find("zorva.other.app: icon icons/other.app.png is missing\n"),
            std::string::npos)
      << check.out;
  ASSERT_TRUE(Rename(At("other.png"), At("st/icons/other.app.png")));

  const std::string rows = Rows();
  ASSERT_TRUE(Remove(At("st/index.json")));
  RunResult rebuilt = Zpa({"catalog", "rebuild", "--store-dir", "st"});
  EXPECT_EQ(rebuilt.out, "rebuilt index.json: 2 apps, 0 files skipped\n"
                         "note: the old index.json could not be read, so the store has the "
                         "default title\n");
  EXPECT_EQ(Rows(), rows);

  RunResult dry = Zpa({"catalog", "prune", "--dry-run", "--store-dir", "st"});
  EXPECT_EQ(dry.out, "would remove packages/demo.app-0.1.0.zpa (" + oldSize +
                         " bytes)\nwould prune 1 file, " + oldSize + " bytes\n");
  EXPECT_TRUE(fs::exists(At("st/packages/demo.app-0.1.0.zpa")));
  RunResult pruned = Zpa({"catalog", "prune", "--store-dir", "st"});
  EXPECT_EQ(pruned.out, "removed packages/demo.app-0.1.0.zpa (" + oldSize +
                            " bytes)\npruned 1 file, " + oldSize + " bytes\n");

  RunResult removed = Zpa({"catalog", "remove", "demo.app", "--store-dir", "st"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "removed zorva.demo.app 0.2.0 from index.json\n"
                         "  detail   demo.app.json\n"
                         "  icon     icons/demo.app.png\n"
                         "  package  packages/demo.app-0.2.0.zpa (" + Size(demo) + " bytes)\n");
  check = Zpa({"catalog", "check", "--store-dir", "st", "--deep"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, "checked 1 app: 0 problems, 0 unreferenced files (0 bytes)\n");
}

// Every verb that writes takes the lock imports take: imports, removals,
// rebuilds, prunes and checks run at once and the store ends up listing
// exactly the apps imported and not removed, with no file left over.
TEST_F(CatalogEndToEnd, ConcurrentStoreAndCatalogLoseNothing) {
  constexpr int kApps = 8;
  std::vector<std::string> packages;
  for (int i = 0; i < kApps; ++i) packages.push_back(MakePackage("app" + std::to_string(i) + ".x"));
  for (int i = 0; i < kApps / 2; ++i) Import(packages[i]);

  std::vector<std::vector<std::string>> commands;
  for (int i = kApps / 2; i < kApps; ++i) commands.push_back({"store", packages[i], "--store-dir", "st"});
  for (int i = 0; i < 2; ++i) {
    commands.push_back({"catalog", "remove", "app" + std::to_string(i) + ".x", "--store-dir", "st"});
    commands.push_back({"catalog", "rebuild", "--store-dir", "st"});
    commands.push_back({"catalog", "prune", "--store-dir", "st"});
    commands.push_back({"catalog", "check", "--store-dir", "st"});
  }
  std::vector<RunResult> results(commands.size());
  std::vector<std::thread> workers;
  for (size_t i = 0; i < commands.size(); ++i) {
    workers.emplace_back([&, i] { results[i] = Zpa(commands[i]); });
  }
  for (auto& w : workers) w.join();
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(results[i].status, 0) << commands[i][1] << ": " << results[i].out << results[i].err;
  }

  std::string expected;
  for (int i = 2; i < kApps; ++i) {
    const std::string id = "zorva.app" + std::to_string(i) + ".x";
    expected += id + "  0.1.0  packages/app" + std::to_string(i) + ".x-0.1.0.zpa  " +
                Size(packages[i]) + "\n";
  }
  EXPECT_EQ(Zpa({"catalog", "list", "--store-dir", "st"}).out, expected);
  RunResult check = Zpa({"catalog", "check", "--store-dir", "st"});
  EXPECT_EQ(check.out, "checked 6 apps: 0 problems, 0 unreferenced files (0 bytes)\n");
}

}  // namespace
}  // namespace zpa

// End to end: store upkeep with the catalog verbs on stores filled by the
// binary's own imports, as an operator runs them, and beside running imports.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command_table.h"
#include "cli/usage.h"
#include "io/files.h"
#include "io/temp_dir_test.h"
#include "run_binary.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using e2e::RunZpapack;

// The listing the catalog verb table makes.
std::string Verbs() {
  // Builds the expected verb listing with the same WriteUsage call and CatalogVerbs table, so the
  // expected error texts below follow the table and need no copy of it.
  std::ostringstream err;
  WriteUsage(err, "zpapack catalog", CatalogVerbs());
  return err.str();
}

// Each test runs in its own temporary directory dir_, and the binary runs there, so relative names
// such as st, elsewhere or a package file name resolve inside it.
class CatalogEndToEnd : public zpa::testing::TempDirTest {
 protected:
  // Runs the binary with no time limit; tests that could block use ZpaInTime instead.
  RunResult Zpa(const std::vector<std::string>& args) const { return RunZpapack(args, dir_); }
  // A command that must be over within a few seconds.
  RunResult ZpaInTime(const std::vector<std::string>& args) const {
    // A command still running after ten seconds counts as blocked, which the FIFO test detects
    // through timedOut.
    return RunZpapack(args, dir_, std::chrono::seconds(10));
  }

  // init + icon + executable + build: the package `<id>-<version>.zpa`.
  std::string MakePackage(const std::string& id, const std::string& version = "0.1.0") {
    // The source directory carries both id and version, so two versions of one id get separate
    // sources, for example src-demo.app-0.2.0.
    const std::string source = "src-" + id + "-" + version;
    EXPECT_EQ(Zpa({"init", source, "--id", id, "--name", "App " + id}).status, 0);
    const std::string manifest = At(source + "/manifest.json");
    std::string text = *ReadFile(DefaultEnv(), manifest);
    // Swaps the first quoted "0.1.0" in the manifest init wrote for the wanted version; 7 is the
    // length of that quoted text. With version 0.1.0 the text is unchanged.
    text.replace(text.find("\"0.1.0\""), 7, "\"" + version + "\"");
    EXPECT_TRUE(WriteFile(DefaultEnv(), manifest, text));
    // The icon content names the id, so packages of different ids differ in bytes.
    EXPECT_TRUE(WriteFile(DefaultEnv(), At(source + "/assets/icon.png"), "icon of " + id));
    // The launcher is written with mode 0755.
    EXPECT_TRUE(WriteFile(DefaultEnv(), At(source + "/bin/app"), "#!/bin/sh\n", 0755));
    const std::string package = id + "-" + version + ".zpa";
    // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT; a failed
    // build is recorded and the name is still returned.
    RunResult build = Zpa({"build", source, "--output", package});
    EXPECT_EQ(build.status, 0) << build.err;
    return package;
  }
  // force adds --force, which the tests pass when an import replaces an app already listed, as
  // with a second version. An ASSERT failure here returns only from Import, not from the test.
  void Import(const std::string& package, bool force = false) {
    std::vector<std::string> args = {"store", package, "--store-dir", "st"};
    if (force) args.push_back("--force");
    RunResult r = Zpa(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Returns the byte count as decimal text, the form in which the commands print sizes.
  std::string Size(const std::string& name) const {
    return std::to_string(fs::file_size(At(name)));
  }
  // Every regular file below `name` (links not followed) with its content.
  std::map<std::string, std::string> Files(const std::string& name) const {
    // Keys are paths relative to name, so two trees can be compared directly. Directories and
    // FIFOs are not regular files and are left out. The directory iterator does not descend
    // through directory symlinks by default.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(At(name))) {
      if (!e.is_regular_file()) continue;
      files[fs::relative(e.path(), At(name)).string()] = *ReadFile(DefaultEnv(), e.path());
    }
    return files;
  }
  // index.json without its update time.
  std::string Rows() const {
    std::string text = *ReadFile(DefaultEnv(), At("st/index.json"));
    // Cuts the two-space-indented updatedAt line, newline included, so two index files written at
    // different times compare equal. If there is no such line, the text is returned whole.
    const size_t at = text.find("  \"updatedAt\"");
    return at == std::string::npos ? text : text.erase(at, text.find('\n', at) + 1 - at);
  }
};

// Every case must leave standard output empty and print exactly the expected error text.
TEST_F(CatalogEndToEnd, VerbsAndTheirArguments) {
  // st exists, so cases that name it fail only on their arguments; the last case names a missing
  // store to show the stat error.
  ASSERT_TRUE(MakeDirs(DefaultEnv(), At("st")));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // A missing or unknown verb prints the verb listing before the message, and help prints only the
  // listing with status 0. Matching is case-sensitive, so Check is refused. Both --store-dir st
  // and --store-dir=st are accepted. An unknown flag yields the flag parser's single-dash message
  // and the usage of that verb, then the tool's own line.
  const Case cases[] = {
      {{"catalog"},
       1,
       Verbs() + "zpapack: catalog requires a verb: " + WordList(CatalogVerbs()) + "\n"},
      {{"catalog", "help"}, 0, Verbs()},
      {{"catalog", "Check"}, 1, Verbs() + "zpapack: unknown catalog verb \"Check\"\n"},
      {{"catalog", "check"}, 1, "zpapack: --store-dir is required\n"},
      {{"catalog", "list", "--store-dir", "st", "extra"},
       1,
       "zpapack: unexpected argument \"extra\"\n"},
      {{"catalog", "remove", "--store-dir=st"},
       1,
       "zpapack: catalog remove requires one package id\n"},
      {{"catalog", "remove", "a.app", "b.app", "--store-dir=st"},
       1,
       "zpapack: catalog remove requires one package id\n"},
      {{"catalog", "prune", "--store-dir", "st", "--deep"},
       1,
       "flag provided but not defined: -deep\n"
       "Usage of catalog prune:\n"
       "  -dry-run\n"
       "    \treport what would be removed without removing it\n"
       "  -store-dir string\n"
       "    \tstore directory that holds index.json\n"
       "zpapack: flag provided but not defined: -deep\n"},
      {{"catalog", "list", "--store-dir", "missing"},
       1,
       "zpapack: stat " + At("missing") + ": no such file or directory\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Zpa(c.args);
    // The last argument labels a failing case.
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

TEST_F(CatalogEndToEnd, AnOperatorsRound) {
  // Importing 0.2.0 over 0.1.0 with --force replaces the listing but leaves the older package file
  // in packages/. That gives check exactly one unreferenced file to report and prune one file to
  // remove.
  const std::string old = MakePackage("demo.app", "0.1.0");
  const std::string demo = MakePackage("demo.app", "0.2.0");
  const std::string other = MakePackage("other.app");
  Import(old);
  Import(demo, true);
  Import(other);
  // Measured on the built package; the messages report the same byte count for the store's copy.
  const std::string oldSize = Size(old);

  RunResult check = Zpa({"catalog", "check", "--store-dir", "st"});
  // An unreferenced file does not count as a problem: check still exits 0 and reports 0 problems.
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "unreferenced package file packages/demo.app-0.1.0.zpa (" + oldSize +
                           " bytes)\nchecked 2 apps: 0 problems, 1 unreferenced file (" + oldSize +
                           " bytes)\n");
  RunResult list = Zpa({"catalog", "list", "--store-dir", "st"});
  // Columns are padded to the widest id and path. Listed ids carry a prefix that the init id
  // demo.app lacks.
  EXPECT_EQ(list.out, "zorva.demo.app   0.2.0  packages/demo.app-0.2.0.zpa   " + Size(demo) +
                          "\nzorva.other.app  0.1.0  packages/other.app-0.1.0.zpa  " + Size(other) +
                          "\n");

  // Moving the icon away makes a deep check exit 1, with the problem count on standard error and
  // the problem line on standard output. Putting it back leaves the store sound for the following
  // steps.
  ASSERT_TRUE(Rename(DefaultEnv(), At("st/icons/other.app.png"), At("other.png")));
  check = Zpa({"catalog", "check", "--store-dir", "st", "--deep"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, "zpapack: the store has 1 problem\n");
  EXPECT_NE(check.out.find("zorva.other.app: icon icons/other.app.png is missing\n"),
            std::string::npos)
      << check.out;
  ASSERT_TRUE(Rename(DefaultEnv(), At("other.png"), At("st/icons/other.app.png")));

  // Rows before the deletion, without the update time, must match the rebuilt index exactly. That
  // means rebuild recovers every row from the detail files, and says the title falls back to its
  // default.
  const std::string rows = Rows();
  ASSERT_TRUE(Remove(DefaultEnv(), At("st/index.json")));
  RunResult rebuilt = Zpa({"catalog", "rebuild", "--store-dir", "st"});
  EXPECT_EQ(rebuilt.out,
            "rebuilt index.json: 2 apps, 0 files skipped\n"
            "note: the old index.json could not be read, so the store has the "
            "default title\n");
  EXPECT_EQ(Rows(), rows);

  // The dry run names the same file and byte count as the real prune, but the file must still
  // exist afterwards.
  RunResult dry = Zpa({"catalog", "prune", "--dry-run", "--store-dir", "st"});
  EXPECT_EQ(dry.out, "would remove packages/demo.app-0.1.0.zpa (" + oldSize +
                         " bytes)\nwould prune 1 file, " + oldSize + " bytes\n");
  EXPECT_TRUE(fs::exists(At("st/packages/demo.app-0.1.0.zpa")));
  RunResult pruned = Zpa({"catalog", "prune", "--store-dir", "st"});
  EXPECT_EQ(pruned.out, "removed packages/demo.app-0.1.0.zpa (" + oldSize +
                            " bytes)\npruned 1 file, " + oldSize + " bytes\n");

  // remove takes the package id without the listed prefix and reports each of the three files it
  // deleted, with the package's size.
  RunResult removed = Zpa({"catalog", "remove", "demo.app", "--store-dir", "st"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "removed zorva.demo.app 0.2.0 from index.json\n"
            "  detail   demo.app.json\n"
            "  icon     icons/demo.app.png\n"
            "  package  packages/demo.app-0.2.0.zpa (" +
                Size(demo) + " bytes)\n");
  // A deep check afterwards finds one app and no leftovers, which shows that prune and remove
  // between them deleted every file of demo.app.
  check = Zpa({"catalog", "check", "--store-dir", "st", "--deep"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, "checked 1 app: 0 problems, 0 unreferenced files (0 bytes)\n");
}

// Every verb that writes takes the lock imports take: imports, removals,
// rebuilds, prunes and checks run at once and the store ends up listing
// exactly the apps imported and not removed, with no file left over.
TEST_F(CatalogEndToEnd, ConcurrentStoreAndCatalogLoseNothing) {
  // Eight apps. Half are imported first, so the removals target app0 and app1, which exist
  // whatever order the concurrent commands run in.
  constexpr int kApps = 8;
  std::vector<std::string> packages;
  for (int i = 0; i < kApps; ++i) packages.push_back(MakePackage("app" + std::to_string(i) + ".x"));
  for (int i = 0; i < kApps / 2; ++i) Import(packages[i]);

  // Four imports and two rounds of remove, rebuild, prune and check: twelve commands started
  // together.
  std::vector<std::vector<std::string>> commands;
  for (int i = kApps / 2; i < kApps; ++i)
    commands.push_back({"store", packages[i], "--store-dir", "st"});
  for (int i = 0; i < 2; ++i) {
    commands.push_back(
        {"catalog", "remove", "app" + std::to_string(i) + ".x", "--store-dir", "st"});
    commands.push_back({"catalog", "rebuild", "--store-dir", "st"});
    commands.push_back({"catalog", "prune", "--store-dir", "st"});
    commands.push_back({"catalog", "check", "--store-dir", "st"});
  }
  std::vector<RunResult> results(commands.size());
  std::vector<std::thread> workers;
  for (size_t i = 0; i < commands.size(); ++i) {
    // Each thread writes only its own slot of results, which was sized beforehand so it never
    // reallocates; i is captured by value.
    workers.emplace_back([&, i] { results[i] = Zpa(commands[i]); });
  }
  // All threads are joined before any result is read.
  for (auto& w : workers) w.join();
  for (size_t i = 0; i < commands.size(); ++i) {
    // Every command must succeed, including check, so none may see a store another command left
    // half-written.
    EXPECT_EQ(results[i].status, 0) << commands[i][1] << ": " << results[i].out << results[i].err;
  }

  std::string expected;
  // Expected rows are app2 to app7: app0 and app1 were removed, app2 and app3 were imported first,
  // app4 to app7 concurrently. All ids and paths have one width, so two spaces separate the
  // columns.
  for (int i = 2; i < kApps; ++i) {
    const std::string id = "zorva.app" + std::to_string(i) + ".x";
    expected += id + "  0.1.0  packages/app" + std::to_string(i) + ".x-0.1.0.zpa  " +
                Size(packages[i]) + "\n";
  }
  EXPECT_EQ(Zpa({"catalog", "list", "--store-dir", "st"}).out, expected);
  RunResult check = Zpa({"catalog", "check", "--store-dir", "st"});
  // Six apps and no unreferenced file: no concurrent step left a package, icon or detail file
  // behind.
  EXPECT_EQ(check.out, "checked 6 apps: 0 problems, 0 unreferenced files (0 bytes)\n");
}

// An app the operator removed stays removed: the detail file an earlier
// package id left under the same store id goes with it, so neither check
// nor prune nor rebuild finds anything of it afterwards.
TEST_F(CatalogEndToEnd, ARemovedAppStaysRemoved) {
  // As the remove output shows, package ids demo.app and zorva.demo.app share one listed id but
  // keep separate detail, icon and package files. The second import needs --force to replace the
  // listing.
  const std::string demo = MakePackage("demo.app");
  const std::string zorva = MakePackage("zorva.demo.app");
  Import(demo);
  Import(zorva, true);

  // Removing by the longer id also deletes the files the shorter id left, in the order printed.
  RunResult removed = Zpa({"catalog", "remove", "zorva.demo.app", "--store-dir", "st"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "removed zorva.demo.app 0.1.0 from index.json\n"
            "  detail   zorva.demo.app.json\n"
            "  icon     icons/zorva.demo.app.png\n"
            "  package  packages/zorva.demo.app-0.1.0.zpa (" +
                Size(zorva) +
                " bytes)\n"
                "  detail   demo.app.json\n"
                "  icon     icons/demo.app.png\n"
                "  package  packages/demo.app-0.1.0.zpa (" +
                Size(demo) + " bytes)\n");
  // Nothing of either package remains: check counts zero apps, rebuild finds no detail file to
  // restore it from, and list prints nothing.
  RunResult check = Zpa({"catalog", "check", "--store-dir", "st"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "checked 0 apps: 0 problems, 0 unreferenced files (0 bytes)\n");
  RunResult rebuilt = Zpa({"catalog", "rebuild", "--store-dir", "st"});
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_EQ(rebuilt.out, "rebuilt index.json: 0 apps, 0 files skipped\n");
  RunResult list = Zpa({"catalog", "list", "--store-dir", "st"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "");
  // Only the store's own entries remain at its top level; neither detail file is left.
  EXPECT_EQ(Names("st"), (std::vector<std::string>{"icons", "index.json", "packages"}));
}

// A store whose packages/ or icons/ is a symbolic link to a directory
// elsewhere, or not a directory at all, is refused by every command that
// writes or deletes under it and reported by check: nothing outside the
// store, and no file of the store, changes.
TEST_F(CatalogEndToEnd, LinkedOrOddStoreDirectoriesAreRefused) {
  const std::string demo = MakePackage("demo.app");
  // Four rounds: packages/ or icons/, each replaced either by a symlink to an outside directory or
  // by a regular file.
  for (const std::string sub : {"packages", "icons"}) {
    for (const bool link : {true, false}) {
      SCOPED_TRACE(sub + (link ? " linked" : " a file"));
      // Each round starts from an empty store and no outside directory.
      fs::remove_all(At("st"));
      fs::remove_all(At("elsewhere"));
      Import(demo);
      // The directory moves out of the store, beside a file of the user's own.
      ASSERT_TRUE(Rename(DefaultEnv(), At("st/" + sub), At("elsewhere")));
      ASSERT_TRUE(WriteFile(DefaultEnv(),
                            At(sub == "packages" ? "elsewhere/mine.zpa" : "elsewhere/mine.png"),
                            "a user's own file"));
      if (link) {
        fs::create_directory_symlink(At("elsewhere"), At("st/" + sub));
      } else {
        ASSERT_TRUE(WriteFile(DefaultEnv(), At("st/" + sub), "not a directory"));
      }
      // Snapshots taken once the odd entry is in place. The store snapshot does not descend
      // through the link, so the two do not overlap.
      const auto outside = Files("elsewhere");
      const auto store = Files("st");
      // For example: "icons is a symbolic link: a store's icons/ must be a directory of its own".
      const std::string line = sub + (link ? " is a symbolic link" : " is not a directory") +
                               ": a store's " + sub + "/ must be a directory of its own";

      // Every command that writes or deletes under the store, including store --force, must refuse
      // with status 1 and exactly this line.
      const std::vector<std::string> refused[] = {
          {"catalog", "prune", "--store-dir", "st"},
          {"catalog", "remove", "demo.app", "--store-dir", "st"},
          {"catalog", "rebuild", "--store-dir", "st"},
          {"store", demo, "--store-dir", "st", "--force"},
      };
      for (const auto& args : refused) {
        // The time limit turns a command that blocks into a test failure instead of a hung test.
        RunResult r = ZpaInTime(args);
        EXPECT_EQ(r.status, 1) << args[1] << ": " << r.out;
        EXPECT_EQ(r.err, "zpapack: " + line + "\n") << args[1];
      }
      // check reports the same line on standard output as a problem and checks no app.
      RunResult check = ZpaInTime({"catalog", "check", "--store-dir", "st"});
      EXPECT_EQ(check.status, 1);
      EXPECT_EQ(check.out, line + "\nchecked 0 apps: 1 problem, 0 unreferenced files (0 bytes)\n");
      // Neither the outside directory nor any file of the store may have changed.
      EXPECT_EQ(Files("elsewhere"), outside);
      EXPECT_EQ(Files("st"), store);
    }
  }
}

// No command waits on a store file that is not a regular file (a FIFO with
// no writer, index.json linked to /dev/zero), least of all while it holds
// the store's lock: each reads only regular files of their own and says
// which file is not one. A link is not followed, not even to a sound copy
// outside the store, nor removed through. A command that fails changes
// nothing.
TEST_F(CatalogEndToEnd, NoCommandWaitsOnAFileThatIsNotRegular) {
  // A sound store is built once and kept as sound; each case copies it afresh to st.
  const std::string demo = MakePackage("demo.app");
  Import(demo);
  ASSERT_TRUE(Rename(DefaultEnv(), At("st"), At("sound")));
  const std::string package = "packages/demo.app-0.1.0.zpa";
  const std::string icon = "icons/demo.app.png";
  const std::string notRegular = " is not a regular file";
  // The absolute path under st followed by the suffix, the form in which messages name a file that
  // is not regular.
  auto full = [&](const std::string& rel) { return At("st/" + rel) + notRegular; };

  const std::vector<std::string> check = {"catalog", "check", "--store-dir", "st"};
  const std::vector<std::string> list = {"catalog", "list", "--store-dir", "st"};
  const std::vector<std::string> prune = {"catalog", "prune", "--store-dir", "st"};
  const std::vector<std::string> remove = {"catalog", "remove", "demo.app", "--store-dir", "st"};
  const std::vector<std::string> rebuild = {"catalog", "rebuild", "--store-dir", "st"};
  const std::vector<std::string> store = {"store", demo, "--store-dir", "st", "--force"};
  struct Case {
    std::string file;  // made a FIFO, or a symbolic link to `link`
    std::string link;
    std::vector<std::string> args;
    int status;
    std::string said;  // a line of the output (standard output, then error)
  };
  // A rebuild that recovers the one app with nothing skipped.
  const std::string rebuiltAnew = "rebuilt index.json: 1 app, 0 files skipped\n";
  std::vector<Case> cases;
  // index.json becomes a FIFO with no writer (empty target) or a link to /dev/zero. Every command
  // except rebuild fails naming it, and rebuild succeeds by recreating the index from the detail
  // file.
  for (const std::string target : {"", "/dev/zero"}) {
    const std::string index = full("index.json");
    cases.push_back({"index.json", target, check, 1, index + "\nchecked 0 apps: 1 problem"});
    cases.push_back({"index.json", target, list, 1, "zpapack: " + index + "\n"});
    cases.push_back(
        {"index.json", target, prune, 1, "cannot prune without a readable index.json: " + index});
    cases.push_back({"index.json", target, remove, 1, "zpapack: " + index + "\n"});
    cases.push_back({"index.json", target, rebuild, 0, rebuiltAnew});
    cases.push_back({"index.json", target, store, 1, "zpapack: " + index + "\n"});
  }
  // Detail file, package and icon each made a FIFO. Only check, and list for a missing detail
  // file, fail. prune removes none of them, remove succeeds, rebuild drops or skips the app, and
  // store --force lists it again.
  const Case others[] = {
      {"demo.app.json", "", check, 1,
       "zorva.demo.app: detail file demo.app.json: " + full("demo.app.json") + "\n"},
      {"demo.app.json", "", list, 1, "1 listed app without a readable detail file"},
      {"demo.app.json", "", prune, 0, "pruned 0 files"},
      {"demo.app.json", "", remove, 0, "removed zorva.demo.app 0.1.0 from index.json\n"},
      {"demo.app.json", "", rebuild, 0, "dropped zorva.demo.app"},
      {"demo.app.json", "", store, 0, "listed zorva.demo.app 0.1.0\n"},
      {package, "", check, 1, "package file " + package + notRegular + "\n"},
      {package, "", list, 0, "zorva.demo.app  0.1.0  " + package},
      {package, "", prune, 0, "pruned 0 files"},
      {package, "", remove, 0, "removed zorva.demo.app 0.1.0 from index.json\n"},
      {package, "", rebuild, 0,
       "skipped demo.app.json: package file " + package + ": " + full(package) + "\n"},
      {package, "", store, 0, "listed zorva.demo.app 0.1.0\n"},
      {icon, "", check, 1, "icon " + icon + notRegular + "\n"},
      {icon, "", list, 0, "zorva.demo.app  0.1.0  " + package},
      {icon, "", prune, 0, "pruned 0 files"},
      {icon, "", remove, 0, "removed zorva.demo.app 0.1.0 from index.json\n"},
      {icon, "", rebuild, 0, rebuiltAnew},
      {icon, "", store, 0, "listed zorva.demo.app 0.1.0\n"},
  };
  cases.insert(cases.end(), std::begin(others), std::end(others));
  // The package and the icon linked to sound copies outside the store.
  const std::string outPackage = At("outside.zpa");
  const std::string outIcon = At("outside.png");
  ASSERT_TRUE(WriteFile(DefaultEnv(), outPackage, *ReadFile(DefaultEnv(), At("sound/" + package))));
  ASSERT_TRUE(WriteFile(DefaultEnv(), outIcon, *ReadFile(DefaultEnv(), At("sound/" + icon))));
  const Case links[] = {
      {package, outPackage, check, 1, "package file " + package + notRegular + "\n"},
      {package, outPackage, prune, 0, "pruned 0 files"},
      {package, outPackage, remove, 0, "removed zorva.demo.app 0.1.0 from index.json\n"},
      {package, outPackage, rebuild, 0,
       "skipped demo.app.json: package file " + package + ": " + full(package) + "\n"},
      {icon, outIcon, check, 1, "icon " + icon + notRegular + "\n"},
      {icon, outIcon, remove, 0, "removed zorva.demo.app 0.1.0 from index.json\n"},
  };
  cases.insert(cases.end(), std::begin(links), std::end(links));
  // Concatenated outside contents, compared after every case to show nothing wrote through a link.
  const std::string outside =
      *ReadFile(DefaultEnv(), outPackage) + *ReadFile(DefaultEnv(), outIcon);

  for (const Case& c : cases) {
    // Labels a case, for example "icons/demo.app.png as a FIFO: check", or with the link target
    // and "store" for an import.
    const std::string what = c.file + (c.link.empty() ? " as a FIFO: " : " -> " + c.link + ": ") +
                             (c.args[0] == "store" ? c.args[0] : c.args[1]);
    fs::remove_all(At("st"));
    fs::copy(At("sound"), At("st"), fs::copy_options::recursive);
    // The existing file is removed first because creating a symlink or FIFO over an existing path
    // fails.
    ASSERT_TRUE(Remove(DefaultEnv(), At("st/" + c.file)));
    if (!c.link.empty()) {
      fs::create_symlink(c.link, At("st/" + c.file));
    } else {
      // A FIFO with no writer, so a command that opens it for reading would wait forever.
      ASSERT_EQ(::mkfifo(At("st/" + c.file).c_str(), 0644), 0);
    }
    const auto before = Files("st");
    RunResult r = ZpaInTime(c.args);
    // A timeout means the command blocked on the FIFO or kept reading from /dev/zero.
    EXPECT_FALSE(r.timedOut) << what;
    EXPECT_EQ(r.status, c.status) << what << ": " << r.out << r.err;
    // The expected text may appear anywhere in standard output followed by standard error.
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << what << ": " << r.out << r.err;
    // Only failing commands must leave st unchanged; remove, rebuild and store may change it when
    // they succeed.
    if (c.status != 0) {
      EXPECT_EQ(Files("st"), before) << what;
    }
    // A linked package or icon must still be a link after every command, even remove. index.json
    // is exempt because rebuild writes a new one.
    if (!c.link.empty() && c.file != "index.json") {  // never removed nor replaced
      EXPECT_TRUE(fs::is_symlink(At("st/" + c.file))) << what;
    }
    EXPECT_EQ(*ReadFile(DefaultEnv(), outPackage) + *ReadFile(DefaultEnv(), outIcon), outside)
        << what;
  }
}

// catalog add prints, for each package in the order given, what store
// prints for it, and leaves the store importing them one by one leaves; the
// list may come on standard input, and options may stand among the packages.
TEST_F(CatalogEndToEnd, AddPrintsAndWritesWhatStoreDoesForEach) {
  // demo.app 0.1.0 is listed in both stores first, so importing 0.2.0 needs --force.
  const std::string listed = MakePackage("demo.app", "0.1.0");
  const std::string newer = MakePackage("demo.app", "0.2.0");
  const std::string clock = MakePackage("clock.app");
  const std::string board = MakePackage("board.app");
  std::string printed;
  for (const std::string& store : {"st", "one-by-one"}) {
    ASSERT_EQ(Zpa({"store", listed, "--store-dir", store}).status, 0);
  }
  // The reference run imports the three packages one by one, in the order add gets them, and
  // collects what store prints.
  for (const std::string& package : {clock, newer, board}) {
    RunResult r = Zpa({"store", package, "--store-dir", "one-by-one", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    printed += r.out;
  }
  // An untouched copy of st, for the run that reads the list from standard input.
  fs::copy(At("st"), At("from-stdin"), fs::copy_options::recursive);

  // --force stands between two package paths and applies to the whole call; newer needs it.
  RunResult added = Zpa({"catalog", "add", clock, "--store-dir", "st", newer, "--force", board});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "");
  EXPECT_EQ(added.out, printed);
  // The index must match the one-by-one store apart from its update time.
  EXPECT_EQ(Rows(), [&] {
    std::string text = *ReadFile(DefaultEnv(), At("one-by-one/index.json"));
    const size_t at = text.find("  \"updatedAt\"");
    return text.erase(at, text.find('\n', at) + 1 - at);
  }());
  // Every other file of the two stores must be identical.
  std::map<std::string, std::string> together = Files("st"), oneByOne = Files("one-by-one");
  together.erase("index.json");
  oneByOne.erase("index.json");
  EXPECT_EQ(together, oneByOne);

  // The shell gets the binary as $0 and the packages as $1 to $3. printf writes them with a blank
  // line, leading spaces, a CRLF ending and no final newline, and add - must still import all
  // three in order.
  RunResult fromStdin =
      e2e::RunProgram("/bin/sh",
                      {"-c",
                       "printf '%s\\n\\n  %s\\r\\n%s' \"$1\" \"$2\" \"$3\" | \"$0\" catalog add - "
                       "--store-dir from-stdin --force",
                       ZPAPACK_BINARY, clock, newer, board},
                      dir_);
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.out, printed);
  together = Files("from-stdin");
  together.erase("index.json");
  EXPECT_EQ(together, oneByOne);
}

// A call that fails prints its one line, naming the package, and nothing on
// standard output; the store stays as it was. So do wrong arguments.
TEST_F(CatalogEndToEnd, AddFailsWholeWithOneLine) {
  // demo.app is listed already, and broken.zpa is not a gzip stream.
  const std::string demo = MakePackage("demo.app");
  const std::string clock = MakePackage("clock.app");
  Import(demo);
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("broken.zpa"), "not a package"));
  const std::map<std::string, std::string> before = Files("st");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A call fails whole. If a later package fails, the earlier clock package is not imported
  // either. The same app twice is refused even with --force. "-" must stand alone, and an empty
  // standard input is an error.
  const Case cases[] = {
      {{"catalog", "add", clock, demo, "--store-dir", "st"},
       "zpapack: " + demo + ": demo.app.json already exists; pass --force to replace it\n"},
      {{"catalog", "add", clock, "broken.zpa", "--store-dir", "st"},
       "zpapack: broken.zpa: open gzip stream: gzip: invalid header\n"},
      {{"catalog", "add", clock, "--force", clock, "--store-dir", "st"},
       "zpapack: " + clock + ": zorva.clock.app is also in " + clock + "; give each app once\n"},
      {{"catalog", "add", "--store-dir", "st"},
       "zpapack: catalog add requires one or more .zpa packages\n"},
      {{"catalog", "add", clock, "-", "--store-dir", "st"},
       "zpapack: \"-\" reads the package paths from standard input and stands alone\n"},
      {{"catalog", "add", "-", "--store-dir", "st"},
       "zpapack: no package path on standard input\n"},
      {{"catalog", "add", clock}, "zpapack: --store-dir is required\n"},
  };
  for (const Case& c : cases) {
    // The time limit turns a wait on standard input into a failure rather than a hang.
    RunResult r = ZpaInTime(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
    // No failing call may change any file of the store.
    EXPECT_EQ(Files("st"), before) << c.err;
  }
}

// A call holds no descriptor for each package: with far fewer descriptors
// allowed than packages given, every package is imported.
TEST_F(CatalogEndToEnd, AddOfManyPackagesWithFewDescriptors) {
  // Sixty packages against a limit of 24 descriptors: keeping each package open for the whole call
  // would run out.
  constexpr int kApps = 60;
  std::string list;
  for (int i = 0; i < kApps; ++i) list += MakePackage("many" + std::to_string(i) + ".app") + "\n";
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("list"), list));
  // ulimit runs in the shell before exec, so the limit applies to the binary; the list comes from
  // the file named list in dir_.
  RunResult r = e2e::RunProgram(
      "/bin/sh",
      {"-c", "ulimit -n 24 && exec \"$0\" catalog add - --store-dir st < list", ZPAPACK_BINARY},
      dir_, std::chrono::seconds(60));
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult check = Zpa({"catalog", "check", "--store-dir", "st"});
  // All sixty apps are listed and sound.
  EXPECT_EQ(check.out, "checked 60 apps: 0 problems, 0 unreferenced files (0 bytes)\n");
}

}  // namespace
}  // namespace zpa

// End to end: a source made by init, built, and imported into a store by the
// binary, once, again without and with --force, and by several processes at once.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io/files.h"
#include "io/temp_dir_test.h"
#include "run_binary.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using e2e::RunZpapack;

class StoreEndToEnd : public zpa::testing::TempDirTest {
 protected:
  std::string Read(std::string_view name) const {
    auto data = ReadFile(DefaultEnv(), At(name));
    return data ? *data : "<missing>";
  }

  // init + icon + executable: a source directory `name` for app `id`.
  void MakeSource(const std::string& name, const std::string& id) {
    RunResult init = RunZpapack({"init", name, "--id", id, "--name", "App " + id}, dir_);
    ASSERT_EQ(init.status, 0) << init.err;
    ASSERT_TRUE(WriteFile(DefaultEnv(), At(name + "/assets/icon.png"), "icon of " + id));
    ASSERT_TRUE(WriteFile(DefaultEnv(), At(name + "/bin/app"), "#!/bin/sh\n", 0755));
  }
  void BuildPackage(const std::string& source, const std::string& output) {
    RunResult build = RunZpapack({"build", source, "--output", output}, dir_);
    ASSERT_EQ(build.status, 0) << build.err;
  }
  std::string SizeOf(std::string_view name) const {
    auto st = Stat(DefaultEnv(), At(name));
    return st ? std::to_string(st->st_size) : "<missing>";
  }

  // Every file under the store with its content.
  std::map<std::string, std::string> Tree(const std::string& root) const {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(At(root))) {
      if (!e.is_regular_file()) continue;
      tree[fs::relative(e.path(), At(root)).string()] = *ReadFile(DefaultEnv(), e.path().string());
    }
    return tree;
  }
};

// Where /proc is not mounted (a minimal container), an import still lands,
// with nothing left beside the store: as root, and as a user who may not
// link a descriptor directly. Needs a mount namespace of its own.
TEST_F(StoreEndToEnd, ImportsWithoutProc) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer runtime of this build needs /proc";
#endif
  if (std::system("unshare --mount --propagation private true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no mount namespace here";
  }
  MakeSource("app", "demo.app");
  BuildPackage("app", "demo.zpa");
  ASSERT_EQ(::chmod(At("demo.zpa").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  for (const std::string user : {"", "setpriv --reuid=65534 --regid=65534 --clear-groups "}) {
    const std::string store = user.empty() ? "store-root" : "store-user";
    const std::string command = "cd '" + dir_ +
                                "' && unshare --mount --propagation private sh -c '" +
                                "mount -t tmpfs none /proc && " + user + ZPAPACK_BINARY +
                                " store demo.zpa --store-dir " + store + " >/dev/null'";
    ASSERT_EQ(std::system(command.c_str()), 0) << store;
    RunResult check = RunZpapack({"catalog", "check", "--store-dir", store}, dir_);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("0 problems, 0 unreferenced files"), std::string::npos) << check.out;
    EXPECT_EQ(Read(store + "/packages/demo.app-0.1.0.zpa"), Read("demo.zpa")) << store;
  }
  // Nothing but the two stores was added beside the package.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"app", "demo.zpa", "store-root", "store-user"}));
}

TEST_F(StoreEndToEnd, ImportTwiceThenForceANewVersion) {
  MakeSource("app", "demo.app");
  BuildPackage("app", "demo.zpa");

  RunResult first = RunZpapack({"store", "demo.zpa", "--store-dir", "store"}, dir_);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out,
            "listed zorva.demo.app 0.1.0\n"
            "  detail   demo.app.json\n"
            "  icon     icons/demo.app.png\n"
            "  package  packages/demo.app-0.1.0.zpa (" +
                SizeOf("demo.zpa") +
                " bytes)\n"
                "  index    added a new entry\n");
  EXPECT_EQ(Read("store/packages/demo.app-0.1.0.zpa"), Read("demo.zpa"));
  EXPECT_EQ(Read("store/icons/demo.app.png"), "icon of demo.app");
  const auto before = Tree("store");

  RunResult again = RunZpapack({"store", "--store-dir", "store", "demo.zpa"}, dir_);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "zpapack: demo.app.json already exists; pass --force to replace it\n");
  EXPECT_EQ(Tree("store"), before);

  std::string manifest = Read("app/manifest.json");
  size_t at = manifest.find("\"0.1.0\"");
  ASSERT_NE(at, std::string::npos) << manifest;
  manifest.replace(at, 7, "\"0.2.0\"");
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("app/manifest.json"), manifest));
  BuildPackage("app", "demo-2.zpa");

  RunResult forced = RunZpapack({"store", "demo-2.zpa", "--store-dir=store", "--force"}, dir_);
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out,
            "listed zorva.demo.app 0.2.0\n"
            "  detail   demo.app.json\n"
            "  icon     icons/demo.app.png\n"
            "  package  packages/demo.app-0.2.0.zpa (" +
                SizeOf("demo-2.zpa") +
                " bytes)\n"
                "  index    replaced the previous entry\n");
  auto after = Tree("store");
  EXPECT_EQ(after["packages/demo.app-0.1.0.zpa"], Read("demo.zpa"));
  EXPECT_EQ(after["packages/demo.app-0.2.0.zpa"], Read("demo-2.zpa"));
  EXPECT_NE(after["demo.app.json"].find("\"version\": \"0.2.0\""), std::string::npos);
  EXPECT_NE(after["index.json"].find("\"version\": \"0.2.0\""), std::string::npos);
  EXPECT_EQ(after["index.json"].find("0.1.0"), std::string::npos);
  EXPECT_EQ(after.size(), 5u);  // index, detail, icon, two packages
}

TEST_F(StoreEndToEnd, ConcurrentImportsKeepEveryApp) {
  constexpr int apps = 10;
  for (int i = 0; i < apps; ++i) {
    const std::string n = std::to_string(i);
    MakeSource("src" + n, "app" + n + ".demo");
    BuildPackage("src" + n, "app" + n + ".zpa");
  }
  std::vector<RunResult> results(apps);
  std::vector<std::thread> workers;
  for (int i = 0; i < apps; ++i) {
    workers.emplace_back([&, i] {
      results[i] = RunZpapack(
          {"store", "app" + std::to_string(i) + ".zpa", "--store-dir", "shared-store"}, dir_);
    });
  }
  for (auto& w : workers) w.join();
  for (int i = 0; i < apps; ++i) EXPECT_EQ(results[i].status, 0) << results[i].err;

  const std::string index = Read("shared-store/index.json");
  for (int i = 0; i < apps; ++i) {
    const std::string id = "app" + std::to_string(i) + ".demo";
    EXPECT_NE(index.find("\"id\": \"zorva." + id + "\""), std::string::npos) << id;
    EXPECT_TRUE(fs::exists(At("shared-store/" + id + ".json"))) << id;
  }
  for (const auto& e : fs::recursive_directory_iterator(At("shared-store"))) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

// What follows the gzip member that holds the tar end marker is never part of
// the verdict: a valid package followed by a cut gzip member validates and
// imports alike whether it is small (read in place) or a few megabytes (read
// ahead on a thread); the store keeps the file as it is.
TEST_F(StoreEndToEnd, ACutMemberAfterThePackageIsNotJudgedAtAnySize) {
  MakeSource("small", "com.example.small");
  MakeSource("large", "com.example.large");
  std::string noise(4 << 20, '\0');
  uint32_t x = 5;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("large/data.bin"), noise));
  BuildPackage("small", "small.zpa");
  BuildPackage("large", "large.zpa");
  const std::string cutMember = Read("large.zpa").substr(0, 300000);
  for (const std::string name : {"small", "large"}) {
    const std::string package = Read(name + ".zpa") + cutMember;
    ASSERT_TRUE(WriteFile(DefaultEnv(), At(name + "-tail.zpa"), package));
    RunResult validate = RunZpapack({"validate", name + "-tail.zpa"}, dir_);
    EXPECT_EQ(validate.status, 0) << name << ": " << validate.err;
    EXPECT_EQ(validate.out.rfind("valid package: id=com.example." + name + " ", 0), 0u)
        << validate.out;
    RunResult store = RunZpapack({"store", name + "-tail.zpa", "--store-dir", "site"}, dir_);
    EXPECT_EQ(store.status, 0) << name << ": " << store.err;
    EXPECT_EQ(Read("site/packages/com.example." + name + "-0.1.0.zpa"), package) << name;
  }
}

}  // namespace
}  // namespace zpa

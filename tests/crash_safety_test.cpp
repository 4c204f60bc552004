// Crash safety of build, store and catalog add: killed at random moments,
// the output name holds the old package or a complete new one, index.json
// always parses and lists every finished import, and only the tool's
// temporary files may be left over. Under a file-size limit, writes fail part-way and the command
// fails with the write error, leaving no partial output and no temporary file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "io/files.h"
#include "io/temp_dir_test.h"
#include "run_binary.h"
#include "store/index.h"
#include "verify/verify.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// For example, a child killed by SIGKILL (signal 9) gets status 137.
struct Exit {
  int status = -1;  // exit status, or 128 + signal
  std::string err;
};

// Starts zpapack in `dir` with standard output discarded and standard error
// going to a pipe (read after the end; the tool writes little). A non-zero
// `fileSizeLimit` sets RLIMIT_FSIZE in the child, with SIGXFSZ ignored so
// that an oversized write fails with EFBIG instead of killing the process.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& dir, rlim_t fileSizeLimit = 0) {
    int errPipe[2];
    if (pipe(errPipe) != 0) return;
    // execv takes non-const char pointers; the strings stay alive in args until the exec.
    std::vector<char*> argv = {const_cast<char*>(ZPAPACK_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    // In the child, standard input and output go to /dev/null, so the tool never waits on input,
    // and standard error goes to the pipe.
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(errPipe[1], 2);
      close(errPipe[0]);
      if (fileSizeLimit > 0) {
        // An ignored signal stays ignored across execv, so the limit makes an oversized write fail
        // instead of killing the tool.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      // A failed chdir exits 127, like a failed exec.
      if (chdir(dir.c_str()) != 0) _exit(127);
      execv(ZPAPACK_BINARY, argv.data());
      _exit(127);
    }
    // The parent closes its write end so that read in wait sees end of file once the child exits.
    close(errPipe[1]);
    errFd_ = errPipe[0];
  }
  // SIGKILL cannot be caught, so the tool gets no chance to clean up, like a crash.
  void kill() { ::kill(pid_, SIGKILL); }
  Exit wait() {
    Exit e;
    char buf[4096];
    // Standard error is read to end of file, retrying on EINTR, before the child is reaped.
    for (ssize_t n; (n = read(errFd_, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      e.err.append(buf, static_cast<size_t>(n));
    }
    close(errFd_);
    int ws = 0;
    while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
    }
    // Normal exit gives its code; death by a signal gives 128 plus the signal number.
    e.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return e;
  }

 private:
  pid_t pid_ = -1;
  int errFd_ = -1;
};

Exit run(const std::vector<std::string>& args, const std::string& dir, rlim_t limit = 0) {
  // Starts the child and waits for it, with no kill.
  return Child(args, dir, limit).wait();
}

class CrashSafety : public testing::TempDirTest {
 protected:
  // A source made by init with a store section, an icon, and `dataBytes` of
  // incompressible data, so that writing its package takes a while.
  void MakeSource(const std::string& name, const std::string& id, size_t dataBytes) {
    Exit init = run({"init", name, "--id", id, "--name", "App " + id}, dir_);
    ASSERT_EQ(init.status, 0) << init.err;
    auto manifest = ReadFile(DefaultEnv(), At(name + "/manifest.json"));
    ASSERT_TRUE(manifest);
    ASSERT_TRUE(WriteFile(DefaultEnv(), At(name + "/assets/icon.png"), "icon of " + id));
    ASSERT_TRUE(WriteFile(DefaultEnv(), At(name + "/bin/app"), "#!/bin/sh\n", 0755));
    std::mt19937_64 random(std::hash<std::string>{}(id));
    std::string data(dataBytes, '\0');
    for (char& c : data) c = static_cast<char>(random());
    ASSERT_TRUE(WriteFile(DefaultEnv(), At(name + "/data.bin"), data));
  }

  // Names of every file and directory below `root`, relative to it.
  std::set<std::string> Tree(const std::string& root) const {
    // Unlike Files, directories are included. Tree("") covers the whole test directory.
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(At(root))) {
      names.insert(fs::relative(e.path(), At(root)).string());
    }
    return names;
  }
};

// Build temporaries are .zpa-build-*.tmp. Store temporaries are .store-copy-*.tmp or a dot-name
// with a further dot ending in .tmp, for example packages/.a.zpa.x.tmp. Either may appear at any
// depth, and FullMatch requires the whole path to match.
bool temporaryName(const std::string& path, const std::string& kind) {
  static const RE2 build(R"((?:.*/)?\.zpa-build-[^/]*\.tmp)");
  static const RE2 store(R"((?:.*/)?\.(?:store-copy-|[^/]+\.)[^/]*\.tmp)");
  return RE2::FullMatch(path, kind == "build" ? build : store);
}

TEST_F(CrashSafety, KilledBuildKeepsOldOrNewPackage) {
  MakeSource("app", "crash.build", 4 << 20);
  ASSERT_EQ(run({"build", "app", "--output", "out.zpa"}, dir_).status, 0);
  const std::string oldBytes = *ReadFile(DefaultEnv(), At("out.zpa"));
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("app/extra.txt"), "a second version\n"));
  auto start = Clock::now();
  // A second build with an extra file gives a different package and the time a full build takes,
  // which scales the kill delays.
  ASSERT_EQ(run({"build", "app", "--output", "new.zpa"}, dir_).status, 0);
  const auto full = Clock::now() - start;
  const std::string newBytes = *ReadFile(DefaultEnv(), At("new.zpa"));
  ASSERT_NE(oldBytes, newBytes);
  ASSERT_TRUE(VerifyFile(DefaultEnv(), At("new.zpa")));

  // A fixed seed repeats the sequence of delays, though the timing still varies between runs.
  std::mt19937 random(42);
  const auto budget = std::chrono::seconds(12);
  int runs = 0, killed = 0;
  for (start = Clock::now(); Clock::now() - start < budget && runs < 60; ++runs) {
    Child child({"build", "app", "--output", "out.zpa", "--force"}, dir_);
    // The delay is up to 1.2 times a full build, so some runs are killed mid-write and others
    // finish before the kill.
    std::this_thread::sleep_for(full * std::uniform_real_distribution<double>(0, 1.2)(random));
    child.kill();
    Exit e = child.wait();
    killed += e.status == 128 + SIGKILL;
    // A kill after the build ended leaves status 0; any other status fails the test.
    ASSERT_TRUE(e.status == 0 || e.status == 128 + SIGKILL) << e.status << " " << e.err;
    // out.zpa must be byte-identical to the old or the new package, never a mix or a truncation.
    std::string now = *ReadFile(DefaultEnv(), At("out.zpa"));
    ASSERT_TRUE(now == oldBytes || now == newBytes)
        << "run " << runs << ": out.zpa is neither package";
    // Apart from the packages and the source, only build temporaries may be left; they are deleted
    // so the next run starts clean.
    for (const std::string& name : Tree("")) {
      if (name == "out.zpa" || name == "new.zpa" || name == "app" || name.rfind("app/", 0) == 0)
        continue;
      ASSERT_TRUE(temporaryName(name, "build")) << "left over: " << name;
      fs::remove(At(name));
    }
    // The old package is restored so every run again replaces old with new, and the two outcomes
    // stay distinguishable.
    if (now == newBytes) {
      ASSERT_TRUE(WriteFile(DefaultEnv(), At("out.zpa"), oldBytes));
    }
  }
  EXPECT_GT(killed, 0) << "no run was interrupted in " << runs << " runs";
}

TEST_F(CrashSafety, KilledStoreKeepsAReadableIndex) {
  const std::vector<std::string> ids = {"crash.one", "crash.two", "crash.three"};
  for (const std::string& id : ids) {
    MakeSource(id, id, 3 << 20);
    auto manifest = *ReadFile(DefaultEnv(), At(id + "/manifest.json"));
    // Adds a store object at the manifest's top level by replacing its final closing brace.
    manifest.replace(
        manifest.rfind('}'), 1,
        R"(, "store": {"category": "tools", "author": "A", "developer": "D", "introduction": "i"}})");
    ASSERT_TRUE(WriteFile(DefaultEnv(), At(id + "/manifest.json"), manifest));
    Exit b = run({"build", id, "--output", id + ".zpa"}, dir_);
    ASSERT_EQ(b.status, 0) << b.err;
  }
  auto start = Clock::now();
  // A probe import into a separate store measures how long one import takes.
  ASSERT_EQ(run({"store", "crash.one.zpa", "--store-dir", "probe"}, dir_).status, 0);
  const auto full = Clock::now() - start;

  std::mt19937 random(7);
  std::set<std::string> finished;
  const auto budget = std::chrono::seconds(15);
  int runs = 0, killed = 0;
  for (start = Clock::now(); Clock::now() - start < budget && runs < 80; ++runs) {
    const std::string& id = ids[random() % ids.size()];
    Child child({"store", id + ".zpa", "--store-dir", "store", "--force"}, dir_);
    std::this_thread::sleep_for(full * std::uniform_real_distribution<double>(0, 1.2)(random));
    child.kill();
    Exit e = child.wait();
    // Listed ids carry the prefix added here; a finished import must stay listed after any later
    // killed run.
    if (e.status == 0) finished.insert("zorva." + id);
    killed += e.status == 128 + SIGKILL;
    ASSERT_TRUE(e.status == 0 || e.status == 128 + SIGKILL) << e.status << " " << e.err;
    // A run killed before the store directory existed leaves nothing to check.
    if (!fs::exists(At("store"))) continue;

    auto text = ReadFile(DefaultEnv(), At("store/index.json"));
    if (!text) {
      // A missing index is acceptable only while no import has finished; any other read error
      // fails.
      ASSERT_TRUE(text.error().IsNotFound()) << text.error().message();
      ASSERT_TRUE(finished.empty()) << "index.json is gone after a finished import";
      continue;
    }
    auto index = DecodeStoreIndex(*text);
    ASSERT_TRUE(index) << "run " << runs << ": " << index.error().message();
    std::set<std::string> listed;
    for (const StoreEntry& row : index->Apps) listed.insert(row.ID);
    for (const std::string& id : finished)
      EXPECT_TRUE(listed.contains(id)) << id << " lost in run " << runs;

    // Besides index.json, its two directories and each app's known files, only store temporaries
    // may exist.
    for (const std::string& name : Tree("store")) {
      if (name == "index.json" || name == "icons" || name == "packages") continue;
      bool known = false;
      for (const std::string& app : ids) {
        known = known || name == app + ".json" || name == "icons/" + app + ".png" ||
                name == "packages/" + app + "-0.1.0.zpa";
      }
      if (known) continue;
      ASSERT_TRUE(temporaryName(name, "store")) << "left over: " << name;
    }
  }
  EXPECT_GT(killed, 0) << "no run was interrupted in " << runs << " runs";
  // Whatever was copied into the store is a complete package.
  for (const std::string& id : ids) {
    std::string copy = At("store/packages/" + id + "-0.1.0.zpa");
    if (fs::exists(copy)) {
      EXPECT_TRUE(VerifyFile(DefaultEnv(), copy)) << copy;
    }
  }
}

TEST_F(CrashSafety, FailedWritesLeaveNothingBehind) {
  // 256 KiB against 1 MiB of data, so writing the package passes the limit.
  const rlim_t limit = 256 << 10;
  MakeSource("app", "full.disk", 1 << 20);
  auto manifest = *ReadFile(DefaultEnv(), At("app/manifest.json"));
  manifest.replace(
      manifest.rfind('}'), 1,
      R"(, "store": {"category": "tools", "author": "A", "developer": "D", "introduction": "i"}})");
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("app/manifest.json"), manifest));

  // build: a new output, and an existing one replaced with --force.
  Exit fresh = run({"build", "app", "--output", "out.zpa"}, dir_, limit);
  EXPECT_EQ(fresh.status, 1);
  EXPECT_NE(fresh.err.find("file too large"), std::string::npos) << fresh.err;
  // A failed build leaves no output at all.
  EXPECT_FALSE(fs::exists(At("out.zpa")));
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("out.zpa"), "the old package"));
  Exit forced = run({"build", "app", "--output", "out.zpa", "--force"}, dir_, limit);
  EXPECT_EQ(forced.status, 1);
  EXPECT_NE(forced.err.find("file too large"), std::string::npos) << forced.err;
  // A forced build that fails keeps the old content of the output.
  EXPECT_EQ(*ReadFile(DefaultEnv(), At("out.zpa")), "the old package");
  // Exactly the source and out.zpa: no temporary file is left.
  EXPECT_EQ(Tree(""),
            (std::set<std::string>{"app", "app/assets", "app/assets/icon.png", "app/bin",
                                   "app/bin/app", "app/data.bin", "app/manifest.json", "out.zpa"}));

  // store: the package copy fails part-way.
  ASSERT_EQ(run({"build", "app", "--output", "app.zpa", "--force"}, dir_).status, 0);
  ASSERT_TRUE(MakeDirs(DefaultEnv(), At("store")));
  // The index starts with no apps and must stay byte-identical after the failed import.
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("store/index.json"),
                        R"({"schema": 1, "apps": []})"
                        "\n"));
  Exit store = run({"store", "app.zpa", "--store-dir", "store"}, dir_, limit);
  EXPECT_EQ(store.status, 1);
  EXPECT_NE(store.err.find("file too large"), std::string::npos) << store.err;
  EXPECT_EQ(*ReadFile(DefaultEnv(), At("store/index.json")), R"({"schema": 1, "apps": []})"
                                                             "\n");
  for (const std::string& name : Tree("store")) {
    EXPECT_FALSE(temporaryName(name, "store")) << "left over: " << name;
    EXPECT_NE(name, "packages/full.disk-0.1.0.zpa");
    EXPECT_NE(name, "full.disk.json");
  }
}

// catalog add killed at any moment: index.json lists all the call's apps or
// none of them, each app it lists has its detail file and a complete
// package, and only temporary files are left besides.
TEST_F(CrashSafety, KilledAddListsEveryAppOrNone) {
  const std::vector<std::string> ids = {"add.one", "add.two", "add.three", "add.four"};
  std::vector<std::string> args = {"catalog", "add", "--store-dir", "store", "--force"};
  for (const std::string& id : ids) {
    MakeSource(id, id, 1 << 20);
    auto manifest = *ReadFile(DefaultEnv(), At(id + "/manifest.json"));
    manifest.replace(
        manifest.rfind('}'), 1,
        R"(, "store": {"category": "tools", "author": "A", "developer": "D", "introduction": "i"}})");
    ASSERT_TRUE(WriteFile(DefaultEnv(), At(id + "/manifest.json"), manifest));
    Exit b = run({"build", id, "--output", id + ".zpa"}, dir_);
    ASSERT_EQ(b.status, 0) << b.err;
    args.push_back(id + ".zpa");
  }
  // Index 3 is the value of --store-dir, so the probe times a full add into a separate store.
  std::vector<std::string> probe = args;
  probe[3] = "probe";
  auto start = Clock::now();
  ASSERT_EQ(run(probe, dir_).status, 0);
  const auto full = Clock::now() - start;

  std::mt19937 random(11);
  const auto budget = std::chrono::seconds(15);
  int runs = 0, killed = 0;
  for (start = Clock::now(); Clock::now() - start < budget && runs < 60; ++runs) {
    // Each run starts without a store, so "all or none" concerns this call alone.
    fs::remove_all(At("store"));
    Child child(args, dir_);
    std::this_thread::sleep_for(full * std::uniform_real_distribution<double>(0, 1.2)(random));
    child.kill();
    Exit e = child.wait();
    killed += e.status == 128 + SIGKILL;
    ASSERT_TRUE(e.status == 0 || e.status == 128 + SIGKILL) << e.status << " " << e.err;
    if (!fs::exists(At("store"))) continue;

    std::set<std::string> listed;
    if (auto text = ReadFile(DefaultEnv(), At("store/index.json"))) {
      auto index = DecodeStoreIndex(*text);
      ASSERT_TRUE(index) << "run " << runs << ": " << index.error().message();
      for (const StoreEntry& row : index->Apps) listed.insert(row.ID);
    } else {
      ASSERT_TRUE(text.error().IsNotFound()) << text.error().message();
    }
    // Either no app is listed or every app is, and a call that exited 0 must list every one.
    ASSERT_TRUE(listed.empty() || listed.size() == ids.size())
        << "run " << runs << ": " << listed.size() << " of " << ids.size() << " apps listed";
    ASSERT_TRUE(e.status != 0 || listed.size() == ids.size()) << "run " << runs;
    // Each listed app must have its detail file and a complete package copy.
    for (const std::string& id : ids) {
      if (listed.empty()) break;
      EXPECT_TRUE(fs::exists(At("store/" + id + ".json"))) << id << " in run " << runs;
      EXPECT_TRUE(VerifyFile(DefaultEnv(), At("store/packages/" + id + "-0.1.0.zpa")))
          << id << " in run " << runs;
    }
    for (const std::string& name : Tree("store")) {
      if (name == "index.json" || name == "icons" || name == "packages") continue;
      bool known = false;
      for (const std::string& app : ids) {
        known = known || name == app + ".json" || name == "icons/" + app + ".png" ||
                name == "packages/" + app + "-0.1.0.zpa";
      }
      if (known) continue;
      ASSERT_TRUE(temporaryName(name, "store")) << "left over: " << name;
    }
  }
  EXPECT_GT(killed, 0) << "no run was interrupted in " << runs << " runs";
}

// catalog add under a file-size limit: the copy of the one large package
// fails part-way, and the store is left as it was, without the small
// packages' files nor any temporary file.
TEST_F(CrashSafety, FailedWriteOfAddLeavesNothingBehind) {
  const rlim_t limit = 256 << 10;
  std::vector<std::string> args = {"catalog", "add", "--store-dir", "store"};
  // The large package sits between two small ones, so the failure comes after the first small
  // package was handled.
  for (const auto& [id, bytes] : std::vector<std::pair<std::string, size_t>>{
           {"small.one", 1000}, {"full.disk", 1 << 20}, {"small.two", 1000}}) {
    MakeSource(id, id, bytes);
    auto manifest = *ReadFile(DefaultEnv(), At(id + "/manifest.json"));
    manifest.replace(
        manifest.rfind('}'), 1,
        R"(, "store": {"category": "tools", "author": "A", "developer": "D", "introduction": "i"}})");
    ASSERT_TRUE(WriteFile(DefaultEnv(), At(id + "/manifest.json"), manifest));
    ASSERT_EQ(run({"build", id, "--output", id + ".zpa"}, dir_).status, 0);
    args.push_back(id + ".zpa");
  }
  ASSERT_TRUE(MakeDirs(DefaultEnv(), At("store")));
  const std::string index = R"({"schema": 1, "apps": []})"
                            "\n";
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("store/index.json"), index));
  Exit add = run(args, dir_, limit);
  EXPECT_EQ(add.status, 1);
  // The error names the package whose copy failed.
  EXPECT_NE(add.err.find("full.disk.zpa: "), std::string::npos) << add.err;
  EXPECT_NE(add.err.find("file too large"), std::string::npos) << add.err;
  EXPECT_EQ(*ReadFile(DefaultEnv(), At("store/index.json")), index);
  // Only the seeded index remains: the small packages' files and every temporary file are gone.
  EXPECT_EQ(Tree("store"), std::set<std::string>{"index.json"});
}

}  // namespace
}  // namespace zpa

// Interrupted build and store: SIGINT, SIGTERM or SIGHUP while the package is
// being written removes the command's temporary file, leaves every file
// under a final name as it was, and ends the process by that signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "io/files.h"
#include "io/temp_dir_test.h"
#include "run_binary.h"
#include "store/index.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every file below `root` (relative name to content), or the temporary files
// among them when `temporaries` is set.
std::map<std::string, std::string> files(const std::string& root, bool temporaries = false) {
  static const RE2 temporary(R"(\.(?:zpa-build-|store-copy-|[^/]+\.)[^/]*\.tmp)");
  std::map<std::string, std::string> out;
  std::vector<std::string> dirs = {""};
  while (!dirs.empty()) {
    const std::string rel = dirs.back();
    dirs.pop_back();
    for (const std::string& name :
         ListDir(DefaultEnv(), JoinPath(root, rel)).value_or(std::vector<std::string>{})) {
      const std::string path = rel.empty() ? name : rel + "/" + name;
      auto st = Lstat(DefaultEnv(), JoinPath(root, path));
      if (st && S_ISDIR(st->st_mode)) {
        dirs.push_back(path);
      } else if (!temporaries || RE2::FullMatch(name, temporary)) {
        out[path] = temporaries ? "" : ReadFile(DefaultEnv(), JoinPath(root, path)).value_or("?");
      }
    }
  }
  return out;
}

// Whether a temporary file whose name starts with `prefix` is below `watch`.
std::function<bool(pid_t)> tempFileSeen(const std::string& watch, const std::string& prefix) {
  return [watch, prefix](pid_t) {
    for (const auto& [name, content] : files(watch, true)) {
      if (BaseName(name).starts_with(prefix)) return true;
    }
    return false;
  };
}

// Whether the process holds an unnamed file (O_TMPFILE) in `dir`: the store's
// copy of the package while it is being written, before it has any name.
std::function<bool(pid_t)> unnamedFileOpen(const std::string& dir) {
  return [dir](pid_t pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : ListDir(DefaultEnv(), fds).value_or(std::vector<std::string>{})) {
      char target[4096];
      ssize_t n = ::readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string_view link(target, static_cast<size_t>(n));
      if (link.starts_with(dir + "/#") && link.ends_with(" (deleted)")) return true;
    }
    return false;
  };
}

// Runs zpapack in `dir`, sends `sig` as soon as `ready` says so, and returns
// the wait status; -1 when the command ended before that. `ready` picks a
// moment before any final name is touched, so that a signal that lands late
// cannot find the command already finished.
int interrupt(const std::vector<std::string>& args, const std::string& dir,
              const std::function<bool(pid_t)>& ready, int sig) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv = {const_cast<char*>(ZPAPACK_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(ZPAPACK_BINARY, argv.data());
    ::_exit(127);
  }
  int status = 0;
  bool sent = false;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!sent && Clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return -1;
    if (ready(pid)) {
      ::kill(pid, sig);
      sent = true;
    }
  }
  if (!sent) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return sent ? status : -1;
}

class InterruptTest : public zpa::testing::TempDirTest {
 protected:
  // A native app with a store section and `bytes` of incompressible data.
  void MakeSource(const std::string& name, const std::string& id, size_t bytes) {
    ASSERT_TRUE(MakeDirs(DefaultEnv(), At(name + "/bin")));
    ASSERT_TRUE(
        WriteFile(DefaultEnv(), At(name + "/manifest.json"), R"({"schema": 1, "id": ")" + id + R"(",
  "version": "1.0.0", "name": "App", "description": "An app.", "runtime": "native",
  "web": {"listen": "port", "preferredPort": 7863, "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app", "workingDir": "."},
  "store": {"category": "Tools", "author": "A", "developer": "D", "introduction": "I"}})"));
    ASSERT_TRUE(WriteFile(DefaultEnv(), At(name + "/bin/app"), "#!/bin/sh\n", 0755));
    std::mt19937_64 random(bytes);
    std::string data(bytes, '\0');
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      const uint64_t word = random();
      std::memcpy(data.data() + i, &word, 8);
    }
    ASSERT_TRUE(WriteFile(DefaultEnv(), At(name + "/data.bin"), data));
  }
};

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

TEST_F(InterruptTest, InterruptedBuildLeavesNothingBehind) {
  MakeSource("app", "big.app", 48 << 20);
  ASSERT_TRUE(MakeDirs(DefaultEnv(), At("out")));
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("out/app.zpa"), "the old package"));
  for (int sig : kSignals) {
    int status = interrupt({"build", "app", "--output", "out/app.zpa", "--force"}, dir_,
                           tempFileSeen(At("out"), ".zpa-build-"), sig);
    ASSERT_NE(status, -1) << "the build ended before its temporary file was seen";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
    EXPECT_EQ(files(At("out")),
              (std::map<std::string, std::string>{{"app.zpa", "the old package"}}))
        << "signal " << sig;
  }
}

TEST_F(InterruptTest, InterruptedStoreLeavesTheStoreAsItWas) {
  MakeSource("small", "small.app", 1000);
  MakeSource("big", "big.app", 48 << 20);
  for (const char* name : {"small", "big"}) {
    auto built = e2e::RunZpapack({"build", name, "--output", std::string(name) + ".zpa"}, dir_);
    ASSERT_EQ(built.status, 0) << built.err;
  }
  auto first = e2e::RunZpapack({"store", "small.zpa", "--store-dir", "store"}, dir_);
  ASSERT_EQ(first.status, 0) << first.err;
  const auto before = files(At("store"));

  for (int sig : kSignals) {
    // A fast machine may finish the copy before the poll sees it: try again
    // on the store as it was.
    int status = -1;
    for (int attempt = 0; attempt < 20 && status == -1; ++attempt) {
      status = interrupt({"store", "big.zpa", "--store-dir", "store"}, dir_,
                         unnamedFileOpen(At("store/packages")), sig);
      if (status != -1) break;
      for (const auto& [name, content] : files(At("store"))) {
        if (!before.contains(name)) {
          ASSERT_TRUE(Remove(DefaultEnv(), At("store/" + name)));
        }
      }
      ASSERT_TRUE(WriteFile(DefaultEnv(), At("store/index.json"), before.at("index.json")));
    }
    ASSERT_NE(status, -1) << "no import was caught while writing";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
    EXPECT_EQ(files(At("store")), before) << "signal " << sig;
    EXPECT_TRUE(DecodeStoreIndex(ReadFile(DefaultEnv(), At("store/index.json")).value_or("")));
  }
}

// catalog add stages the files of every package it has read before it
// takes the store's lock: an interrupt while a later package is copied
// removes every one of them, however many, and leaves the store as it was.
TEST_F(InterruptTest, InterruptedAddLeavesTheStoreAsItWas) {
  constexpr int kSmall = 24;
  std::vector<std::string> args = {"catalog", "add", "--store-dir", "store"};
  for (int i = 0; i < kSmall; ++i) {
    const std::string name = "small" + std::to_string(i);
    MakeSource(name, name + ".app", 1000);
    args.push_back(name + ".zpa");
  }
  MakeSource("big", "big.app", 48 << 20);
  MakeSource("listed", "listed.app", 1000);
  args.push_back("big.zpa");
  for (const std::string& name : std::vector<std::string>(args.begin() + 4, args.end())) {
    auto built =
        e2e::RunZpapack({"build", name.substr(0, name.size() - 4), "--output", name}, dir_);
    ASSERT_EQ(built.status, 0) << built.err;
  }
  auto built = e2e::RunZpapack({"build", "listed", "--output", "listed.zpa"}, dir_);
  ASSERT_EQ(built.status, 0) << built.err;
  auto first = e2e::RunZpapack({"store", "listed.zpa", "--store-dir", "store"}, dir_);
  ASSERT_EQ(first.status, 0) << first.err;
  const auto before = files(At("store"));
  // The big package's copy is being written, and the small ones' files wait
  // under their temporary names: a copy and a detail file each.
  const auto copyingTheLast = [&](pid_t pid) {
    return unnamedFileOpen(At("store/packages"))(pid) &&
           files(At("store"), true).size() >= 2 * kSmall;
  };

  for (int sig : kSignals) {
    int status = -1;
    for (int attempt = 0; attempt < 20 && status == -1; ++attempt) {
      status = interrupt(args, dir_, copyingTheLast, sig);
      if (status != -1) break;
      ASSERT_TRUE(fs::remove_all(At("store")) > 0);
      ASSERT_EQ(e2e::RunZpapack({"store", "listed.zpa", "--store-dir", "store"}, dir_).status, 0);
    }
    ASSERT_NE(status, -1) << "no call was caught while writing";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
    // index.json is written again, at another time, when a try starts over.
    auto withoutTime = [](std::map<std::string, std::string> tree) {
      std::string& index = tree["index.json"];
      const size_t at = index.find("  \"updatedAt\"");
      if (at != std::string::npos) index.erase(at, index.find('\n', at) + 1 - at);
      return tree;
    };
    EXPECT_EQ(withoutTime(files(At("store"))), withoutTime(before)) << "signal " << sig;
    EXPECT_TRUE(DecodeStoreIndex(ReadFile(DefaultEnv(), At("store/index.json")).value_or("")));
  }
}

}  // namespace
}  // namespace zpa

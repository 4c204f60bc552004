// The ignore file (.zpaignore) as an author uses it: a working directory
// with version control and editor leftovers built into a package without
// them, the same bytes as a source that never had them, and the refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "io/temp_dir_test.h"
#include "run_binary.h"

namespace zpa {
namespace {

using e2e::RunProgram;
using e2e::RunResult;
using e2e::RunZpapack;

class IgnoreFileTest : public zpa::testing::TempDirTest {
 protected:
  // A source made by init, with its icon and program: what gets packaged.
  void makeSource(const std::string& root) {
    auto init = RunZpapack({"init", root, "--id", "com.example.hello", "--name", "Hello"}, dir_);
    ASSERT_EQ(init.status, 0) << init.err;
    write(root + "/assets/icon.png", "\x89PNG icon");
    write(root + "/bin/app", "#!/bin/sh\nexec echo hello\n");
    write(root + "/docs/guide.md", "# Guide\n");
  }
  // What an author's working directory holds besides.
  void addLeftovers(const std::string& root) {
    write(root + "/.git/HEAD", "ref: refs/heads/main\n");
    write(root + "/.git/objects/ab/cdef", "blob");
    write(root + "/.DS_Store", "finder");
    write(root + "/assets/.DS_Store", "finder");
    write(root + "/bin/app~", "#!/bin/sh\n");
    write(root + "/docs/guide.md~", "# Old guide\n");
  }

  void write(const std::string& rel, const std::string& content) { tmp_.Write(rel, content); }
  // The entry names of a package in archive order, read by python's tarfile.
  std::string entries(const std::string& package) {
    write("names.py",
          "import sys, tarfile\n"
          "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
          "    print(' '.join(t.getnames()))\n");
    RunResult names = RunProgram("/usr/bin/python3", {At("names.py"), At(package)});
    EXPECT_EQ(names.status, 0) << names.err;
    return names.out;
  }
};

const char* kLeftoverRules =
    "# version control and editor leftovers\n"
    ".git/\n"
    ".DS_Store\n"
    "*~\n";

TEST_F(IgnoreFileTest, LeavesOutWhatItNames) {
  makeSource("src");
  addLeftovers("src");
  write("src/.zpaignore", kLeftoverRules);

  auto built = RunZpapack({"build", "src", "--output", "hello.zpa"}, dir_);
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out.substr(0, built.out.find(" bytes=")),
            "built " + dir_ + "/hello.zpa: id=com.example.hello version=0.1.0 files=5");
  EXPECT_EQ(entries("hello.zpa"),
            "assets/icon.png bin/app docs/guide.md manifest.json checksums.json\n");

  auto source = RunZpapack({"validate", "src"}, dir_);
  EXPECT_EQ(source.out,
            "valid source: id=com.example.hello version=0.1.0 runtime=native "
            "listen=socket wizard=none files=4\n")
      << source.err;
  auto package = RunZpapack({"validate", "hello.zpa"}, dir_);
  EXPECT_EQ(package.status, 0) << package.err;
}

// No ignore file, an empty one or one of comments gives the package of
// today, byte for byte; leftovers left out give that same package too.
TEST_F(IgnoreFileTest, PackagesTheSameBytesAsASourceWithoutLeftovers) {
  makeSource("plain");
  auto plain = RunZpapack({"build", "plain", "--output", "plain.zpa"}, dir_);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string expected = tmp_.Read("plain.zpa");

  makeSource("src");
  int n = 0;
  for (const std::string rules : {"", "# nothing left out\n\n", kLeftoverRules}) {
    if (rules == kLeftoverRules) addLeftovers("src");
    write("src/.zpaignore", rules);
    const std::string output = "out" + std::to_string(++n) + ".zpa";
    auto built = RunZpapack({"build", "src", "--output", output}, dir_);
    ASSERT_EQ(built.status, 0) << built.err;
    // The same line but for the output's name: files, bytes and the note.
    EXPECT_EQ(built.out.substr(built.out.find(": ")), plain.out.substr(plain.out.find(": ")))
        << rules;
    EXPECT_EQ(tmp_.Read(output), expected) << rules;
  }
}

TEST_F(IgnoreFileTest, RefusesToLeaveOutTheManifest) {
  makeSource("src");
  write("src/.zpaignore", "*~\n*.json\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"build", "src", "--output", "hello.zpa"},
        std::vector<std::string>{"validate", "src"}}) {
    auto r = RunZpapack(args, dir_);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "zpapack: .zpaignore line 2 (\"*.json\") would leave out manifest.json\n")
        << args[0];
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/hello.zpa"));

  write("src/.zpaignore", "*~\n\n[abc\n");
  auto malformed = RunZpapack({"build", "src", "--output", "hello.zpa"}, dir_);
  EXPECT_EQ(malformed.status, 1);
  EXPECT_EQ(malformed.err, "zpapack: .zpaignore line 3 (\"[abc\"): \"[\" is never closed\n");
}

// A directory the user may not read does not fail the build once it is left
// out: it is never opened. Root reads any directory, so as root the build
// runs as nobody (uid 65534), where setpriv can switch to it.
TEST_F(IgnoreFileTest, UnreadableIgnoredDirectoryIsNotOpened) {
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "root, and no setpriv to run as another user";
  }
  auto runAsUser = [this](const std::vector<std::string>& args) {
    if (::geteuid() != 0) return RunZpapack(args, dir_);
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    ZPAPACK_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/setpriv", all, dir_);
  };
  makeSource("src");
  write("src/private/keys/secret", "not for the package");
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  ASSERT_EQ(::chmod((dir_ + "/src/private").c_str(), 0), 0);

  auto unreadable = runAsUser({"build", "src", "--output", "hello.zpa"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err, "zpapack: open " + dir_ + "/src/private: permission denied\n");

  write("src/.zpaignore", "/private/\n");
  auto built = runAsUser({"build", "src", "--output", "hello.zpa"});
  auto validated = runAsUser({"validate", "src"});
  ::chmod((dir_ + "/src/private").c_str(), 0755);
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(entries("hello.zpa"),
            "assets/icon.png bin/app docs/guide.md manifest.json checksums.json\n");
  EXPECT_EQ(validated.status, 0) << validated.err;
}

}  // namespace
}  // namespace zpa

// The build command run as a user runs it: a source made by init, built,
// rebuilt, and the option and argument errors.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "io/temp_dir_test.h"
#include "run_binary.h"

namespace zpa {
namespace {

using e2e::RunZpapack;

// Each test runs the binary in dir_, so relative arguments resolve there, while its messages name
// outputs by full path, such as dir_ + "/hello.zpa".
class BuildCommandTest : public zpa::testing::TempDirTest {
 protected:
  void SetUp() override {
    auto init = RunZpapack({"init", "src", "--id", "com.example.hello", "--name", "Hello"}, dir_);
    ASSERT_EQ(init.status, 0) << init.err;
    write("src/assets/icon.png", "\x89PNG icon");
    write("src/bin/app", "#!/bin/sh\nexec echo hello\n");
  }

  // Creates parent directories first, and writes in binary so bytes such as the "\x89" of the icon
  // go to disk as given.
  void write(const std::string& rel, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << content;
  }
  std::string read(const std::string& rel) {
    std::ifstream in(dir_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Sum of the entry sizes of a package, read by python's tarfile.
  std::string entryBytes(const std::string& rel) {
    // Rewrites the script into dir_ on each call, outside src. It prints the summed member sizes
    // and the member count with one space between, such as "1234 4\n", and callers split the
    // output at that space.
    write("sizes.py",
          "import sys, tarfile\n"
          "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
          "    print(sum(m.size for m in t.getmembers()), len(t.getmembers()))\n");
    std::string cmd = "python3 " + dir_ + "/sizes.py " + dir_ + "/" + rel;
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[256];
    // Collects the script's whole standard output, reading until fread gives 0.
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
  }
};

// The usage text a flag error or -h prints to stderr; the expected errors below put it between the
// first message and that message's repeat after "zpapack: ".
const std::string buildListing =
    "Usage of build:\n"
    "  -force\n"
    "    \toverwrite existing output\n"
    "  -output string\n"
    "    \toutput .zpa path\n";

TEST_F(BuildCommandTest, BuildsASourceMadeByInit) {
  auto r = RunZpapack({"build", "src", "--output", "out/hello.zpa"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string sizes = entryBytes("out/hello.zpa");
  // Everything from the space on must be " 4\n": exactly four members in the package.
  ASSERT_EQ(sizes.substr(sizes.find(' ')), " 4\n");
  EXPECT_EQ(
      r.out,
      "built " + dir_ + "/out/hello.zpa: id=com.example.hello version=0.1.0 files=4 bytes=" +
          sizes.substr(0, sizes.find(' ')) +
          "\nnote: filled store defaults (store, category, author, developer, introduction)\n");

  // The options may come before the source; the bytes are the same.
  auto again = RunZpapack({"build", "--output", "out/again.zpa", "src"}, dir_);
  ASSERT_EQ(again.status, 0) << again.err;
  // Built from the same source, the two packages must match byte for byte, whatever the order of
  // the arguments.
  EXPECT_EQ(read("out/again.zpa"), read("out/hello.zpa"));

  // The source counts three files while the package built from it counts four.
  auto source = RunZpapack({"validate", "src"}, dir_);
  EXPECT_EQ(source.out,
            "valid source: id=com.example.hello version=0.1.0 runtime=native "
            "listen=socket wizard=none files=3\n")
      << source.err;
  auto package = RunZpapack({"validate", "out/hello.zpa"}, dir_);
  EXPECT_EQ(package.out,
            "valid package: id=com.example.hello version=0.1.0 runtime=native "
            "listen=socket wizard=none files=4\n")
      << package.err;
}

TEST_F(BuildCommandTest, ExistingOutputNeedsForce) {
  ASSERT_EQ(RunZpapack({"build", "src", "--output", "hello.zpa"}, dir_).status, 0);
  const std::string first = read("hello.zpa");

  // Adding a file makes a forced rebuild differ from the first build, with files=5 in its report.
  write("src/assets/extra.txt", "more");
  auto refused = RunZpapack({"build", "src", "--output", "hello.zpa"}, dir_);
  // Refused with status 1 and nothing on stdout; the package already there keeps its first bytes.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "zpapack: output already exists: " + dir_ + "/hello.zpa\n");
  EXPECT_EQ(read("hello.zpa"), first);

  // Both spellings of the output value, and --force both before and after the source.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"build", "src", "--force", "--output", "hello.zpa"},
                                             {"build", "--force", "--output=hello.zpa", "src"}}) {
    auto forced = RunZpapack(args, dir_);
    ASSERT_EQ(forced.status, 0) << forced.err;
    const std::string sizes = entryBytes("hello.zpa");
    EXPECT_EQ(forced.out.substr(0, forced.out.find('\n')),
              "built " + dir_ + "/hello.zpa: id=com.example.hello version=0.1.0 files=5 bytes=" +
                  sizes.substr(0, sizes.find(' ')));
  }
  EXPECT_NE(read("hello.zpa"), first);
  // Replacing the output leaves no .tmp file behind in dir_.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
}

// --force replaces a file, never a link: the link (and what it names) stays,
// and nothing is written beside it. Without --force it exists, as before.
TEST_F(BuildCommandTest, ForceRefusesALinkAtTheOutput) {
  write("kept.zpa", "not to be touched");
  std::filesystem::create_symlink(dir_ + "/kept.zpa", dir_ + "/link.zpa");
  auto forced = RunZpapack({"build", "src", "--output", "link.zpa", "--force"}, dir_);
  // With --force, a link at the output is refused rather than followed or replaced.
  EXPECT_EQ(forced.status, 1);
  EXPECT_EQ(forced.out, "");
  EXPECT_EQ(forced.err, "zpapack: output is not a regular file: " + dir_ + "/link.zpa\n");
  auto plain = RunZpapack({"build", "src", "--output", "link.zpa"}, dir_);
  EXPECT_EQ(plain.err, "zpapack: output already exists: " + dir_ + "/link.zpa\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/link.zpa"));
  // The file the link names keeps its contents after both runs.
  EXPECT_EQ(read("kept.zpa"), "not to be touched");
  // src, kept.zpa and link.zpa: no temporary file left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            3);
}

TEST_F(BuildCommandTest, DefaultOutputName) {
  // A blank --output is no --output: <id>-<version>.zpa in the working directory.
  auto r = RunZpapack({"build", "src", "--output", "  "}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/com.example.hello-0.1.0.zpa"));

  // Run from inside src, the default output would fall inside the source, so the build fails and
  // writes nothing there.
  auto inside = RunZpapack({"build", "."}, dir_ + "/src");
  EXPECT_EQ(inside.status, 1);
  EXPECT_EQ(inside.err, "zpapack: output package must be outside the source directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/src/com.example.hello-0.1.0.zpa"));
}

TEST_F(BuildCommandTest, ArgumentErrors) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"build"}, "zpapack: build requires one source directory\n"},
      {{"build", "src", "extra"}, "zpapack: build requires one source directory\n"},
      {{"build", "src", "--bogus"},
       "flag provided but not defined: -bogus\n" + buildListing +
           "zpapack: flag provided but not defined: -bogus\n"},
      {{"build", "-h"}, buildListing + "zpapack: flag: help requested\n"},
      // The source moves behind the options and becomes the output's value.
      {{"build", "src", "--output"}, "zpapack: build requires one source directory\n"},
      {{"build", "--output"},
       "flag needs an argument: -output\n" + buildListing +
           "zpapack: flag needs an argument: -output\n"},
      {{"build", "nowhere"}, ""},
  };
  // Every case must exit with status 1 and print nothing on stdout; c.args.back() tells which case
  // failed.
  for (const auto& c : cases) {
    auto r = RunZpapack(c.args, dir_);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    // An empty expected error, as for "nowhere", leaves stderr unchecked.
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.args.back();
    }
  }
}

}  // namespace
}  // namespace zpa

// The validate command run as a user runs it: on a source, on the package
// built from it, on things that are not packages, and with wrong arguments.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "io/temp_dir_test.h"
#include "run_binary.h"

namespace zpa {
namespace {

using e2e::RunZpapack;

class ValidateCommandTest : public zpa::testing::TempDirTest {
 protected:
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

  // A native app whose wizard section is `wizard` (empty: none), with the
  // forms it names and a stale checksums.json that is never packaged.
  void writeSource(const std::string& root, const std::string& wizard) {
    std::string manifest = R"({
  "schema": 1,
  "id": "com.example.val",
  "version": "1.0.0",
  "name": "Val",
  "description": "Validated",
  "icon": "assets/icon.png",
  "runtime": "native",
  "web": {"listen": "port", "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app"})";
    if (!wizard.empty()) manifest += ",\n  \"wizard\": " + wizard;
    write(root + "/manifest.json", manifest + "\n}\n");
    write(root + "/assets/icon.png", "\x89PNG");
    write(root + "/bin/app", "#!/bin/sh\n");
    write(root + "/checksums.json", "{}\n");
    const std::string form = R"({"steps": [{"stepTitle": "Setup", "items": [
      {"type": "text", "field": "title", "label": "Title"}]}]})";
    write(root + "/wizard/install.json", form);
    write(root + "/wizard/config.json", form);
  }
};

TEST_F(ValidateCommandTest, SourceAndPackageAgree) {
  struct Case {
    std::string wizard;
    std::string word;
  };
  const Case cases[] = {
      {"", "none"},
      {R"({"install": "wizard/install.json"})", "install"},
      {R"({"config": "wizard/config.json"})", "config"},
      {R"({"install": "wizard/install.json", "config": "wizard/config.json"})", "install+config"},
  };
  for (const Case& c : cases) {
    const std::string root = "src-" + c.word;
    writeSource(root, c.wizard);
    // manifest, icon, app and both forms; the source's checksums.json is left out.
    const std::string summary =
        "id=com.example.val version=1.0.0 runtime=native listen=port wizard=" + c.word;

    auto source = RunZpapack({"validate", root}, dir_);
    EXPECT_EQ(source.status, 0) << source.err;
    EXPECT_EQ(source.out, "valid source: " + summary + " files=5\n");
    EXPECT_EQ(source.err, "");

    auto build = RunZpapack({"build", root, "--output", root + ".zpa"}, dir_);
    ASSERT_EQ(build.status, 0) << build.err;
    auto package = RunZpapack({"validate", root + ".zpa"}, dir_);
    EXPECT_EQ(package.status, 0) << package.err;
    EXPECT_EQ(package.out, "valid package: " + summary + " files=6\n");
    EXPECT_EQ(package.err, "");
  }
}

TEST_F(ValidateCommandTest, Failures) {
  writeSource("src", "");
  ASSERT_EQ(RunZpapack({"build", "src", "--output", "good.zpa"}, dir_).status, 0);
  std::string damaged = read("good.zpa");
  damaged.resize(damaged.size() / 2);
  write("cut.zpa", damaged);
  write("notes.txt", "not a package\n");
  write("empty-src/readme.txt", "no manifest here\n");

  const std::string usage = "zpapack: validate requires one source directory or .zpa package\n";
  struct Case {
    std::vector<std::string> args;
    std::string errPrefix;  // the whole line when it ends in a newline
  };
  const Case cases[] = {
      {{"validate"}, usage},
      {{"validate", "src", "extra"}, usage},
      {{"validate", "-h"}, "zpapack: "},
      {{"validate", "missing.zpa"}, "zpapack: "},
      {{"validate", "notes.txt"}, "zpapack: open gzip stream: "},
      {{"validate", "/dev/null"}, "zpapack: open gzip stream: "},
      {{"validate", "cut.zpa"}, "zpapack: read tar: "},
      {{"validate", "empty-src"}, "zpapack: "},
  };
  for (const Case& c : cases) {
    auto r = RunZpapack(c.args, dir_);
    std::string label = c.args.size() > 1 ? c.args[1] : "(none)";
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << label << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << label << ": one line: " << r.err;
    if (c.errPrefix.ends_with('\n')) {
      EXPECT_EQ(r.err, c.errPrefix) << label;
    }
  }
  // The lookup names the path as given, made absolute.
  auto dash = RunZpapack({"validate", "-h"}, dir_);
  EXPECT_NE(dash.err.find(dir_ + "/-h"), std::string::npos) << dash.err;
}

// A source file the user cannot read fails validate with the line build
// gives for it. Root reads any file whatever its mode, so the case runs only
// for other users (the unit tests of the builder make the open fail instead).
TEST_F(ValidateCommandTest, UnreadableFileFailsAsBuildFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  writeSource("src", "");
  std::filesystem::permissions(dir_ + "/src/assets/icon.png", std::filesystem::perms::none);
  auto build = RunZpapack({"build", "src", "--output", "out.zpa"}, dir_);
  auto validate = RunZpapack({"validate", "src"}, dir_);
  std::filesystem::permissions(dir_ + "/src/assets/icon.png", std::filesystem::perms::owner_all);
  EXPECT_EQ(build.status, 1);
  EXPECT_EQ(build.err, "zpapack: hash assets/icon.png: open " + dir_ +
                           "/src/assets/icon.png: permission denied\n");
  EXPECT_EQ(validate.status, 1);
  EXPECT_EQ(validate.out, "");
  EXPECT_EQ(validate.err, build.err);
}

}  // namespace
}  // namespace zpa

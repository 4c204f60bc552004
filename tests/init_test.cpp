// The init command run as a user runs it: every documented form, the files it
// writes byte for byte, and what is left behind when it refuses.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "io/temp_dir_test.h"
#include "manifest/parse.h"
#include "run_binary.h"
#include "wizard/form.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;
using e2e::RunZpapack;

// Every successful init prints "created ZPA source at <absolute target>" and then this line; with
// --wizard, kWizardNote follows it as a third line (see WizardSkeleton).
const char kNextSteps[] =
    "add assets/icon.png and the application files, then run zpapack validate and zpapack build\n";
const char kWizardNote[] =
    "edit wizard/install.json, then add wizard.bindings to manifest.json to pass user values\n";

class InitCommandTest : public zpa::testing::TempDirTest {
 protected:
  // The umask is inherited by the forked binary, so 022 makes the expected directory modes 0755
  // and file modes 0644 hold whatever umask the test runner was started with.
  void SetUp() override { ::umask(022); }

  // The joined name is used both to reach files and to build the absolute path that the command
  // echoes on standard output.
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  // Reads the whole file as raw bytes, so the byte-exact comparisons below also cover trailing
  // newlines; a file that cannot be opened reads as an empty string.
  std::string read(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // lstat reports a link's own bits rather than its target's, and the 07777 mask keeps the
  // permission, setuid, setgid and sticky bits; a missing path gives 0, which never equals an
  // expected mode.
  unsigned mode(const std::string& rel) const {
    struct stat st{};
    if (::lstat(path(rel).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  // Prepends the "init" subcommand and runs the binary with dir_ as its working directory, so
  // relative targets such as "demo" are created under the temporary directory.
  e2e::RunResult init(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"init"};
    all.insert(all.end(), args.begin(), args.end());
    return RunZpapack(all, dir_);
  }
  // A parse failure is recorded as a non-fatal failure and a default Manifest is returned, so a
  // test still reports its other checks.
  Manifest parsedManifest(const std::string& rel) {
    Result<Manifest> m = ParseManifest(read(rel + "/manifest.json"));
    EXPECT_TRUE(m) << m.error().message();
    return m.value_or(Manifest{});
  }
};

// With only id and name given, runtime defaults to native and listen to socket: the manifest has
// no preferredPort and no docker section, and no compose.yml or wizard directory is written.
TEST_F(InitCommandTest, NativeAppWithDefaults) {
  auto r = init({"demo", "--id", "com.example.demo", "--name", "Demo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "created ZPA source at " + path("demo") + "\n" + kNextSteps);
  // Pins the exact serialisation: two-space indentation, member order, and one trailing newline
  // after the closing brace.
  EXPECT_EQ(read("demo/manifest.json"), R"({
  "schema": 1,
  "id": "com.example.demo",
  "version": "0.1.0",
  "name": "Demo",
  "icon": "assets/icon.png",
  "runtime": "native",
  "web": {
    "listen": "socket",
    "openPath": "/",
    "healthPath": "/"
  },
  "native": {
    "executable": "bin/app",
    "workingDir": "."
  }
}
)");
  EXPECT_EQ(mode("demo"), 0755u);
  EXPECT_EQ(mode("demo/assets"), 0755u);
  EXPECT_EQ(mode("demo/bin"), 0755u);
  EXPECT_EQ(mode("demo/manifest.json"), 0644u);
  // The assets and bin directories are created but left empty; icon.png and the executable named
  // in the manifest are for the user to add.
  EXPECT_TRUE(fs::is_empty(path("demo/assets")));
  EXPECT_TRUE(fs::is_empty(path("demo/bin")));
  EXPECT_FALSE(fs::exists(path("demo/compose.yml")));
  EXPECT_FALSE(fs::exists(path("demo/wizard")));
  EXPECT_EQ(parsedManifest("demo").ID, "com.example.demo");
}

TEST_F(InitCommandTest, OptionsBeforeTheDirectoryAndTrimmedValues) {
  // Options may come before the positional target, a single dash with "=" is accepted, and
  // surrounding spaces and tabs are trimmed, so " x.y.z\t" becomes "x.y.z".
  auto r = init({"--id", " x.y.z\t", "-name=  N  ", "--runtime", " native ", "nested/new/app"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "created ZPA source at " + path("nested/new/app") + "\n" + kNextSteps);
  Manifest m = parsedManifest("nested/new/app");
  EXPECT_EQ(m.ID, "x.y.z");
  EXPECT_EQ(m.Name, "N");
  // Missing parents of the target are created with the same 0755 mode.
  EXPECT_EQ(mode("nested/new"), 0755u);
}

TEST_F(InitCommandTest, DockerTemplates) {
  const std::string portTemplate =
      "services:\n  app:\n    image: example/web:latest\n    ports:\n"
      "      - \"${ZORVA_PORT}:8080\"\n";
  const std::string socketTemplate =
      "services:\n  app:\n    image: example/web:latest\n    environment:\n"
      "      ZORVA_BASE_PATH: \"${ZORVA_BASE_PATH}\"\n"
      "      ZORVA_SOCKET: \"/run/zorva/app.sock\"\n    volumes:\n"
      "      - \"${ZORVA_RUN_DIR}:/run/zorva\"\n";
  // Pinning the literals' lengths makes an accidental edit to a template here fail before the
  // binary is run.
  ASSERT_EQ(portTemplate.size(), 87u);
  ASSERT_EQ(socketTemplate.size(), 201u);

  // Port listening with --port writes preferredPort; the docker runtime writes compose.yml in
  // place of a bin directory and leaves out the native section.
  auto r = init({"web", "--id", "com.example.web", "--name", "Web", "--runtime", "docker",
                 "--listen", "port", "--port", "7863"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("web/compose.yml"), portTemplate);
  EXPECT_EQ(mode("web/compose.yml"), 0644u);
  EXPECT_FALSE(fs::exists(path("web/bin")));
  Manifest m = parsedManifest("web");
  EXPECT_EQ(m.Web.Listen, "port");
  EXPECT_EQ(m.Web.PreferredPort, 7863);
  ASSERT_TRUE(m.Docker);
  EXPECT_EQ(m.Docker->Compose, "compose.yml");
  EXPECT_FALSE(m.Native);
  // Checked on the raw text: the comma after 7863 shows preferredPort is serialised followed by
  // another member of its object.
  EXPECT_NE(read("web/manifest.json").find("\"preferredPort\": 7863,\n"), std::string::npos);

  // Without --listen, docker falls back to socket listening and gets the socket template, which
  // passes ZORVA_SOCKET and mounts ZORVA_RUN_DIR rather than publishing a port.
  r = init({"sock", "--id", "com.example.sock", "--name", "Sock", "--runtime", "docker"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("sock/compose.yml"), socketTemplate);
  EXPECT_EQ(parsedManifest("sock").Web.Listen, "socket");
}

TEST_F(InitCommandTest, WizardSkeleton) {
  auto r = init({"wiz", "--wizard", "--id", "com.example.wiz", "--name", "Wiz"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "created ZPA source at " + path("wiz") + "\n" + kNextSteps + kWizardNote);
  Manifest m = parsedManifest("wiz");
  ASSERT_TRUE(m.Wizard);
  EXPECT_EQ(m.Wizard->Install, "wizard/install.json");
  EXPECT_EQ(m.Wizard->Config, "");
  EXPECT_FALSE(m.Wizard->Bindings);

  std::string skeleton = read("wiz/wizard/install.json");
  // The size counts UTF-8 bytes, so the Chinese text makes it larger than its character count.
  EXPECT_EQ(skeleton.size(), 585u);
  EXPECT_EQ(skeleton.back(), '\n');
  EXPECT_EQ(mode("wiz/wizard"), 0755u);
  EXPECT_EQ(mode("wiz/wizard/install.json"), 0644u);
  EXPECT_NE(skeleton.find("      \"stepTitle\": \"安装设置\",\n"), std::string::npos);
  // In the C++ source "\\\"" becomes \" in the file, so the example command sits inside the JSON
  // string as an escaped quote.
  EXPECT_NE(skeleton.find("例如 \\\"--title ${field.app_title}\\\"。\"\n        }\n      ]\n"),
            std::string::npos);
  // The skeleton must also parse as a wizard form: one step holding a tips item followed by the
  // app_title field.
  Result<WizardForm> form = ParseWizardForm(skeleton);
  ASSERT_TRUE(form) << form.error().message();
  ASSERT_EQ(form->Steps.size(), 1u);
  ASSERT_EQ(form->Steps[0].Items.size(), 2u);
  EXPECT_EQ(form->Steps[0].Items[0].Type, "tips");
  EXPECT_EQ(form->Steps[0].Items[1].Field, "app_title");
  EXPECT_EQ(form->Steps[0].Items[1].Placeholder, "例如：我的应用");
}

// A refused init leaves its target directory, made with its parents when
// missing, empty: the directory is made before the manifest rules are
// applied. A target that existed before (empty) stays as it was.
TEST_F(InitCommandTest, RuleFailuresLeaveAnEmptyTarget) {
  // Each option set is paired with the first rule it breaks. With no options the id error wins
  // over the missing name, "ab" fails the {2,63} repeat because the whole id needs at least three
  // characters, "Docker" and "PORT" show matching is case-sensitive, and --port 99999 under the
  // default socket listen reports the listen mismatch rather than the range.
  const struct {
    std::vector<std::string> options;
    std::string error;
  } cases[] = {
      {{}, "id must match ^[a-z0-9][a-z0-9._-]{2,63}$"},
      {{"--id", "ab", "--name", "N"}, "id must match ^[a-z0-9][a-z0-9._-]{2,63}$"},
      {{"--id", "com.example.x"}, "name is required"},
      {{"--id", "com.example.x", "--name", "N", "--listen", "socket", "--port", "8080"},
       "preferredPort is only valid for port listening"},
      {{"--id", "com.example.x", "--name", "N", "--runtime", "Docker"},
       "runtime must be native or docker"},
      {{"--id", "com.example.x", "--name", "N", "--listen", "PORT"},
       "web.listen must be socket or port"},
      {{"--id", "com.example.x", "--name", "N", "--listen", "port", "--port", "70000"},
       "preferredPort must be between 1 and 65535"},
      {{"--id", "com.example.x", "--name", "N", "--port", "99999"},
       "preferredPort is only valid for port listening"},
  };
  // Both directories are made once; because a refused run leaves its target empty, "fail" and the
  // other targets made by the first case are empty existing directories in every later case.
  fs::create_directory(path("existing"));
  fs::create_directory(path("parent"));
  for (const auto& c : cases) {
    // The four targets cover a missing directory, missing parents, an existing parent, and an
    // existing empty directory.
    for (const std::string target : {"fail", "deep/er/fail", "parent/fail", "existing"}) {
      std::vector<std::string> args = {target};
      args.insert(args.end(), c.options.begin(), c.options.end());
      auto r = init(args);
      EXPECT_EQ(r.status, 1) << c.error;
      EXPECT_EQ(r.out, "") << c.error;
      EXPECT_EQ(r.err, "zpapack: " + c.error + "\n");
      ASSERT_TRUE(fs::is_directory(path(target))) << c.error << " " << target;
      EXPECT_TRUE(fs::is_empty(path(target))) << c.error << " " << target;
    }
  }
}

TEST_F(InitCommandTest, TargetDirectoryChecks) {
  const std::vector<std::string> options = {"--id", "com.example.x", "--name", "X"};
  auto withTarget = [&](const std::string& target) {
    std::vector<std::string> args = {target};
    args.insert(args.end(), options.begin(), options.end());
    return init(args);
  };

  fs::create_directory(path("empty"));
  // An existing empty directory is an accepted target.
  EXPECT_EQ(withTarget("empty").status, 0);

  fs::create_directory(path("hidden"));
  // A dotfile alone is enough to make the target count as non-empty.
  std::ofstream(path("hidden/.keep")) << "keep";
  auto r = withTarget("hidden");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zpapack: target directory is not empty\n");
  EXPECT_EQ(read("hidden/.keep"), "keep");
  // Exactly one entry remains, so the refusal added nothing beside .keep.
  EXPECT_EQ(std::distance(fs::directory_iterator(path("hidden")), fs::directory_iterator()), 1);

  std::ofstream(path("plain")) << "file";
  r = withTarget("plain");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // When the target is a regular file, the error names it; only the path is pinned, not the
  // wording.
  EXPECT_NE(r.err.find("plain"), std::string::npos) << r.err;
  EXPECT_EQ(read("plain"), "file");
}

TEST_F(InitCommandTest, ArgumentAndOptionErrors) {
  const struct {
    std::vector<std::string> args;
    std::string errorLine;
  } cases[] = {
      {{"--id", "com.example.x", "--name", "X"}, "init requires one target directory"},
      {{"a", "b", "--id", "com.example.x", "--name", "X"}, "init requires one target directory"},
      {{"a", "--bogus"}, "flag provided but not defined: -bogus"},
      {{"a", "--port", "seven"}, "invalid value \"seven\" for flag -port: parse error"},
  };
  for (const auto& c : cases) {
    auto r = init(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the last line is pinned; the flag errors may be preceded by usage text.
    EXPECT_TRUE(r.err.ends_with("zpapack: " + c.errorLine + "\n")) << r.err;
  }
  // No case creates anything, not even the "a" target, so argument errors are reported before any
  // directory is made.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(InitCommandTest, HelpListsTheOptions) {
  // -h is treated as an error: status 1, usage on standard error with options in alphabetical
  // order and their defaults, then the "help requested" line.
  auto r = init({"-h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Usage of init:\n"
            "  -id string\n"
            "    \tstable application id\n"
            "  -listen string\n"
            "    \tsocket or port (default \"socket\")\n"
            "  -name string\n"
            "    \tdisplay name\n"
            "  -port int\n"
            "    \tpreferred TCP port\n"
            "  -runtime string\n"
            "    \tnative or docker (default \"native\")\n"
            "  -wizard\n"
            "    \tgenerate a wizard install form skeleton\n"
            "zpapack: flag: help requested\n");
}

}  // namespace
}  // namespace zpa

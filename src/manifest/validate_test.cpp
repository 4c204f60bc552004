/*
 * Table tests for Validate. Each case starts from a fresh valid native or docker manifest, applies
 * one change and expects either success or one exact message. Several cases change two things at
 * once to pin down which rule is reported first. The file also tests IconExtension,
 * HasIconExtension, ValidAppID and WizardSummary directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "manifest/parse.h"

namespace zpa {
namespace {

// The smallest manifest Validate accepts on the native runtime: socket listening, root open and
// health paths, an executable and "." as working directory.
Manifest validNative() {
  Manifest m;
  m.Schema = 1;
  m.ID = "com.example.demo";
  m.Version = "1.0.0";
  m.Name = "Demo";
  m.Runtime = "native";
  m.Web.Listen = "socket";
  m.Web.OpenPath = "/";
  m.Web.HealthPath = "/";
  m.Native = NativeSpec{"bin/app", {}, "."};
  return m;
}

// The same manifest switched to docker: native settings are removed, since the docker runtime
// refuses them, and a compose file is added.
Manifest validDocker() {
  Manifest m = validNative();
  m.Runtime = "docker";
  m.Native.reset();
  m.Docker = DockerSpec{"compose.yml"};
  return m;
}

// Concatenates n copies of unit; with a multi-byte unit, the result's character count differs from
// its byte count.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// A named change to a valid manifest and the message it must produce.
struct RuleCase {
  std::string name;
  std::function<void(Manifest&)> change;
  std::string error;  // empty: the manifest stays valid
};

// Each case gets its own manifest from base, so no change leaks into the next case. An
// ASSERT_FALSE failure returns from runCases, skipping the remaining cases in that table.
void runCases(const std::vector<RuleCase>& cases, Manifest (*base)() = validNative) {
  for (const RuleCase& c : cases) {
    Manifest m = base();
    c.change(m);
    Status got = Validate(m);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

// A binding environment holding a single key set to value.
WizardEnvironmentSpec envSpec(std::string key, std::string value) {
  WizardEnvironmentSpec environment;
  environment.Env[key] = value;
  return environment;
}

// Messages shared by the many ID and version cases below.
const std::string kIDRule = "id must match ^[a-z0-9][a-z0-9._-]{2,63}$";
const std::string kVersionRule = "version must be Semantic Versioning 2.0.0";

// Covers both sides of each limit: 3 and 64 characters for the ID, 80 characters for the name
// counted as characters rather than bytes, and 500 for the description, where 500 invalid bytes
// pass and one more byte fails. Architecture messages quote the value with escapes, so a newline
// shows as \n.
TEST(Validate, IdentityRules) {
  runCases({
      {"valid", [](Manifest&) {}, ""},
      {"schema 2", [](Manifest& m) { m.Schema = 2; }, "unsupported schema 2"},
      {"schema 0", [](Manifest& m) { m.Schema = 0; }, "unsupported schema 0"},
      {"id abc", [](Manifest& m) { m.ID = "abc"; }, ""},
      {"id 64", [](Manifest& m) { m.ID = std::string(64, 'a'); }, ""},
      {"id 9lives", [](Manifest& m) { m.ID = "9lives.a_b-c"; }, ""},
      {"id ab", [](Manifest& m) { m.ID = "ab"; }, kIDRule},
      {"id 65", [](Manifest& m) { m.ID = std::string(65, 'a'); }, kIDRule},
      {"id dot", [](Manifest& m) { m.ID = ".abc"; }, kIDRule},
      {"id dash", [](Manifest& m) { m.ID = "-abc"; }, kIDRule},
      {"id capital", [](Manifest& m) { m.ID = "Abc"; }, kIDRule},
      {"id newline", [](Manifest& m) { m.ID = "abc\n"; }, kIDRule},
      {"id rule before name rule",
       [](Manifest& m) {
         // Both ID and name are empty; the ID rule is the one reported because validateIdentity
         // checks it first.
         m.ID = "";
         m.Name = "";
       },
       kIDRule},
      {"version rc", [](Manifest& m) { m.Version = "0.1.0-rc.1"; }, ""},
      {"version build", [](Manifest& m) { m.Version = "1.2.3+build.5"; }, ""},
      {"version empty parts", [](Manifest& m) { m.Version = "1.0.0-rc..1"; }, ""},
      {"version leading zero", [](Manifest& m) { m.Version = "01.0.0"; }, kVersionRule},
      {"version two parts", [](Manifest& m) { m.Version = "1.0"; }, kVersionRule},
      {"version v", [](Manifest& m) { m.Version = "v1.0.0"; }, kVersionRule},
      {"version newline", [](Manifest& m) { m.Version = "1.0.0\n"; }, kVersionRule},
      {"name empty", [](Manifest& m) { m.Name = ""; }, "name is required"},
      {"name 80 chinese", [](Manifest& m) { m.Name = repeat("名", 80); }, ""},
      {"name 81 chinese", [](Manifest& m) { m.Name = repeat("名", 81); },
       "name must contain at most 80 valid Unicode characters"},
      {"name invalid utf8", [](Manifest& m) { m.Name = "a\xff"; },
       "name must contain at most 80 valid Unicode characters"},
      {"description 500", [](Manifest& m) { m.Description = repeat("é", 500); }, ""},
      {"description 500 bad bytes", [](Manifest& m) { m.Description = std::string(500, '\xff'); },
       ""},
      {"description 501", [](Manifest& m) { m.Description = std::string(500, '\xff') + "x"; },
       "description must contain at most 500 characters"},
      {"architecture linux/riscv64",
       [](Manifest& m) { m.Architectures = {"amd64", "linux/riscv64"}; }, ""},
      {"architecture 33", [](Manifest& m) { m.Architectures = {"amd64", std::string(33, 'a')}; },
       "invalid architecture \"" + std::string(33, 'a') + "\""},
      {"architecture upper", [](Manifest& m) { m.Architectures = {"X86\n"}; },
       "invalid architecture \"X86\\n\""},
  });
}

// Extensions are compared lowercase, a dot in a directory is no extension, and rooted paths are
// refused. The field-reference message comes from Validate's last stage, after the extension check
// has passed.
TEST(Validate, IconRules) {
  const std::string extension = "icon must use png, jpg, jpeg, webp, or svg";
  runCases({
      {"no icon", [](Manifest& m) { m.Icon = ""; }, ""},
      {"upper extension", [](Manifest& m) { m.Icon = "assets/icon.PNG"; }, ""},
      {"svg", [](Manifest& m) { m.Icon = "icon.svg"; }, ""},
      {"jpeg", [](Manifest& m) { m.Icon = "a/b.c/icon.jpeg"; }, ""},
      {"no extension", [](Manifest& m) { m.Icon = "assets/icon"; }, extension},
      {"dot in directory", [](Manifest& m) { m.Icon = "assets.d/icon"; }, extension},
      {"gif", [](Manifest& m) { m.Icon = "icon.gif"; }, extension},
      {"rooted", [](Manifest& m) { m.Icon = "/icon.png"; }, "icon must be package-relative"},
      {"field reference", [](Manifest& m) { m.Icon = "assets/${field.x}.png"; },
       "icon cannot contain a wizard field reference"},
  });
}

// The one extension rule serves the manifest's icon check, the store's icon
// name and the kinds of file in a store's icons/.
TEST(IconExtension, LastElementFromItsLastDot) {
  // Pairs of path and expected extension. Both slash kinds end the search, so "a.png\\icon" has
  // none while "a\\b.webp" has ".webp".
  const std::pair<const char*, const char*> icons[] = {
      {"assets/Logo.PNG", ".png"}, {"a.b/icon", ""},      {"a\\b.c\\icon", ""},
      {"icon.tar.SVG", ".svg"},    {"noext", ""},         {".jpeg", ".jpeg"},
      {"a.png\\icon", ""},         {"a\\b.webp", ".webp"}};
  for (const auto& [path, ext] : icons) EXPECT_EQ(IconExtension(path), ext) << path;
  EXPECT_TRUE(HasIconExtension("x.JPG"));
  EXPECT_FALSE(HasIconExtension("x.png\\y"));
}

// Runtime and settings must agree both ways, runtime names are case-sensitive, and preferredPort
// is checked against the listen mode.
TEST(Validate, RuntimeAndWebRules) {
  runCases({
      {"native with docker", [](Manifest& m) { m.Docker = DockerSpec{"c.yml"}; },
       "native runtime cannot contain docker settings"},
      {"native without native", [](Manifest& m) { m.Native.reset(); },
       "native runtime requires native settings"},
      {"docker without docker", [](Manifest& m) { m.Runtime = "docker"; },
       "docker runtime requires docker settings"},
      {"docker with native",
       [](Manifest& m) {
         // Docker runtime with validNative's native settings still in place.
         m.Runtime = "docker";
         m.Docker = DockerSpec{"c.yml"};
       },
       "docker runtime cannot contain native settings"},
      {"upper runtime", [](Manifest& m) { m.Runtime = "Docker"; },
       "runtime must be native or docker"},
      {"port without preferred", [](Manifest& m) { m.Web.Listen = "port"; }, ""},
      {"port 65535",
       [](Manifest& m) {
         // 65535 is the top of the accepted range.
         m.Web.Listen = "port";
         m.Web.PreferredPort = 65535;
       },
       ""},
      {"port 65536",
       [](Manifest& m) {
         // One past the top of the range is refused.
         m.Web.Listen = "port";
         m.Web.PreferredPort = 65536;
       },
       "preferredPort must be between 1 and 65535"},
      {"port -1",
       [](Manifest& m) {
         // A negative port is refused with the same message.
         m.Web.Listen = "port";
         m.Web.PreferredPort = -1;
       },
       "preferredPort must be between 1 and 65535"},
      {"socket with port", [](Manifest& m) { m.Web.PreferredPort = 8080; },
       "preferredPort is only valid for port listening"},
      {"listen tcp", [](Manifest& m) { m.Web.Listen = "tcp"; },
       "web.listen must be socket or port"},
      {"open path relative", [](Manifest& m) { m.Web.OpenPath = "app"; },
       "web.openPath must start with /"},
      {"health path dots", [](Manifest& m) { m.Web.HealthPath = "/a/../b"; },
       "web.healthPath cannot contain .."},
      {"open path reference", [](Manifest& m) { m.Web.OpenPath = "/${field.x}"; },
       "web.openPath cannot contain a wizard field reference"},
      {"open mode in-app", [](Manifest& m) { m.Web.OpenMode = "in-app"; }, ""},
      {"open mode new-tab", [](Manifest& m) { m.Web.OpenMode = "new-tab"; }, ""},
      {"open mode popup", [](Manifest& m) { m.Web.OpenMode = "popup"; },
       "web.openMode must be in-app or new-tab"},
  });
}

// The native cases run on validNative and the docker cases on validDocker. Argument messages count
// from 1, as "native argument 2" shows.
TEST(Validate, NativeAndDockerRules) {
  runCases({
      {"executable empty", [](Manifest& m) { m.Native->Executable = ""; },
       "native.executable is required"},
      {"executable unclean", [](Manifest& m) { m.Native->Executable = "./app"; },
       "native.executable must be a clean relative path"},
      {"working dir empty", [](Manifest& m) { m.Native->WorkingDir = ""; }, ""},
      {"working dir ./", [](Manifest& m) { m.Native->WorkingDir = "./"; },
       "native.workingDir must stay inside the package"},
      {"working dir reference", [](Manifest& m) { m.Native->WorkingDir = "${field.dir}"; },
       "native.workingDir cannot contain a wizard field reference"},
      {"256 args", [](Manifest& m) { m.Native->Args.assign(256, "a"); }, ""},
      {"257 args", [](Manifest& m) { m.Native->Args.assign(257, "a"); },
       "native.args contains too many entries"},
      {"NUL arg", [](Manifest& m) { m.Native->Args = {"a", std::string("b\0", 2)}; },
       "native.args cannot contain NUL"},
      {"bad template", [](Manifest& m) { m.Native->Args = {"ok", "${HOME}"}; },
       "native argument 2 uses unsupported variable HOME"},
      {"field without wizard", [](Manifest& m) { m.Native->Args = {"${field.title}"}; },
       "native.args field references require wizard.install or wizard.config"},
      {"template checked before wizard presence",
       [](Manifest& m) { m.Native->Args = {"${field.title}", "${field.id}"}; },
       "native argument 2 references a reserved field name \"id\""},
      {"field with wizard",
       [](Manifest& m) {
         // Field references in arguments are allowed once a wizard exists; an install file alone
         // is enough.
         m.Native->Args = {"--title", "${field.title}"};
         m.Wizard = WizardSpec{"wizard/install.json", "", std::nullopt};
       },
       ""},
  });
  runCases(
      {
          {"valid docker", [](Manifest&) {}, ""},
          {"compose empty", [](Manifest& m) { m.Docker->Compose = ""; },
           "docker.compose is required"},
          {"compose outside", [](Manifest& m) { m.Docker->Compose = "../compose.yml"; },
           "docker.compose cannot contain .."},
          {"compose reference", [](Manifest& m) { m.Docker->Compose = "${field.c}.yml"; },
           "docker.compose cannot contain a wizard field reference"},
      },
      validDocker);
}

// wizard builds a change that sets only the two file names. bindings sets an install file and
// empty bindings, then lets the case edit them.
TEST(Validate, WizardRules) {
  auto wizard = [](std::string install, std::string config) {
    return [=](Manifest& m) { m.Wizard = WizardSpec{install, config, std::nullopt}; };
  };
  auto bindings = [](std::function<void(Manifest&, WizardBindings&)> change) {
    return [=](Manifest& m) {
      m.Wizard = WizardSpec{"wizard/install.json", "", WizardBindings{}};
      change(m, *m.Wizard->Bindings);
    };
  };
  runCases({
      {"only config", wizard("", "wizard/config.json"), ""},
      {"both", wizard("wizard/install.json", "wizard/config.json"), ""},
      {"neither", wizard("", ""), "wizard must declare install or config"},
      {"same", wizard("wizard/a.json", "wizard/a.json"),
       "wizard.install and wizard.config must differ"},
      {"upper suffix", wizard("wizard/a.JSON", ""), "wizard.install must be a .json file"},
      {"config suffix", wizard("", "wizard/config.yml"), "wizard.config must be a .json file"},
      {"config rooted", wizard("", "/config.json"), "wizard.config must be package-relative"},
      {"empty bindings", bindings([](Manifest&, WizardBindings&) {}), ""},
      {"port binding", bindings([](Manifest& m, WizardBindings& b) {
         m.Web.Listen = "port";
         // The spaces around the reference still pass.
         b.PreferredPort = " ${field.port} ";
       }),
       ""},
      {"port binding bad reference", bindings([](Manifest& m, WizardBindings& b) {
         // A bare name instead of ${field.<name>} is refused.
         m.Web.Listen = "port";
         b.PreferredPort = "port";
       }),
       "wizard.bindings.preferredPort must be exactly ${field.<name>}"},
      {"port binding with socket",
       bindings([](Manifest&, WizardBindings& b) { b.PreferredPort = "${field.port}"; }),
       "wizard preferredPort binding requires web.listen=port"},
      {"native and docker", bindings([](Manifest&, WizardBindings& b) {
         // Setting both, even when empty, is refused, and this is checked before either runtime
         // test.
         b.Native = WizardEnvironmentSpec{};
         b.Docker = WizardEnvironmentSpec{};
       }),
       "wizard bindings cannot target both native and docker"},
      {"native env", bindings([](Manifest&, WizardBindings& b) {
         // A native binding with a field-reference value passes on the native runtime.
         b.Native = envSpec("DB_USER", "${field.db_user}");
       }),
       ""},
      {"docker env on native", bindings([](Manifest&, WizardBindings& b) {
         // validNative's runtime is native, so a docker binding is refused.
         b.Docker = envSpec("DB_USER", "${field.db_user}");
       }),
       "docker wizard bindings require runtime=docker"},
      {"native env reserved",
       bindings([](Manifest&, WizardBindings& b) { b.Native = envSpec("PATH", "${field.p}"); }),
       "wizard native env key \"PATH\" is reserved"},
  });
  runCases(
      {
          {"native env on docker", bindings([](Manifest&, WizardBindings& b) {
             // This case and the next run on validDocker.
             b.Native = envSpec("DB_USER", "${field.db_user}");
           }),
           "native wizard bindings require runtime=native"},
          {"docker env bad value",
           bindings([](Manifest&, WizardBindings& b) { b.Docker = envSpec("DB_USER", "db_user"); }),
           "wizard.bindings.docker.env.DB_USER must be exactly ${field.<name>}"},
      },
      validDocker);
}

// store seeds a section with every required field filled, so each case isolates one field.
TEST(Validate, StoreRules) {
  auto store = [](std::function<void(StoreSpec&)> change) {
    return [=](Manifest& m) {
      // Five fields in order: category, author, developer, introduction, summary.
      m.Store = StoreSpec{"Tools", "Me", "Me", "Intro", ""};
      change(*m.Store);
    };
  };
  runCases({
      {"filled", store([](StoreSpec&) {}), ""},
      {"all empty", [](Manifest& m) { m.Store = StoreSpec{}; },
       "store.introduction is required when description is empty"},
      {"blank introduction", store([](StoreSpec& s) { s.Introduction = " \t"; }),
       "store.introduction is required when description is empty"},
      {"all empty with description",
       [](Manifest& m) {
         // An empty store section is valid when the manifest description is set.
         m.Store = StoreSpec{};
         m.Description = "About";
       },
       ""},
      {"category 160", store([](StoreSpec& s) { s.Category = "  " + repeat("类", 160) + "  "; }),
       ""},
      {"category 161", store([](StoreSpec& s) { s.Category = repeat("类", 161); }),
       "store.category must contain at most 160 characters"},
      {"author 161", store([](StoreSpec& s) { s.Author = std::string(161, 'a'); }),
       "store.author must contain at most 160 characters"},
      {"developer 161", store([](StoreSpec& s) { s.Developer = std::string(161, 'a'); }),
       "store.developer must contain at most 160 characters"},
      {"introduction 16001", store([](StoreSpec& s) { s.Introduction = std::string(16001, 'a'); }),
       "store.introduction must contain at most 16000 characters"},
      {"summary 4000", store([](StoreSpec& s) { s.Summary = std::string(4000, 'a'); }), ""},
      {"summary 4001", store([](StoreSpec& s) { s.Summary = std::string(4001, 'a'); }),
       "store.summary must contain at most 4000 characters"},
      {"summary invalid", store([](StoreSpec& s) { s.Summary = "a\xc3"; }),
       "store.summary must be valid UTF-8"},
      {"rows in table order", store([](StoreSpec& s) {
         // An invalid summary and a too-long developer together: the developer row comes first in
         // kStoreLimits, so its message wins.
         s.Summary = "\xff";
         s.Developer = std::string(161, 'a');
       }),
       "store.developer must contain at most 160 characters"},
  });
}

// FullMatch covers the whole text, so a trailing newline fails, and 64 characters pass while 65
// fail.
TEST(ValidAppID, MatchesTheWholeText) {
  EXPECT_TRUE(ValidAppID("abc"));
  EXPECT_TRUE(ValidAppID("a.b"));
  EXPECT_TRUE(ValidAppID("9lives"));
  EXPECT_TRUE(ValidAppID(std::string(64, 'z')));
  EXPECT_FALSE(ValidAppID("ab"));
  EXPECT_FALSE(ValidAppID("Abc"));
  EXPECT_FALSE(ValidAppID(".abc"));
  EXPECT_FALSE(ValidAppID(std::string(65, 'z')));
  EXPECT_FALSE(ValidAppID("abc\n"));
}

// Each wizard shape maps to its word; clearing Config leaves "install".
TEST(WizardSummary, Words) {
  Manifest m = validNative();
  EXPECT_EQ(WizardSummary(m), "none");
  m.Wizard = WizardSpec{"i.json", "c.json", std::nullopt};
  EXPECT_EQ(WizardSummary(m), "install+config");
  m.Wizard->Config = "";
  EXPECT_EQ(WizardSummary(m), "install");
  m.Wizard = WizardSpec{"", "c.json", std::nullopt};
  EXPECT_EQ(WizardSummary(m), "config");
}

}  // namespace
}  // namespace zpa

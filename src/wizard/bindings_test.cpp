/*
 * Tests manifest validation of wizard forms, using forms held in memory and forms read from a
 * temporary source directory. MemoryFiles hands out a loader that counts every read by path, so
 * tests can see which forms were loaded and where a failure stopped further reads. wizardManifest
 * builds a native manifest naming an install form and an optional config form, and bindings()
 * creates the bindings record on first use. check reduces the returned status to its message,
 * empty on success, so each case compares one string. The SourceWizardFile fixture creates a fresh
 * temporary root for each test and removes it afterwards.
 */
#include "wizard/bindings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace zpa {
namespace {

// Forms in memory, counting how often each path is read.
struct MemoryFiles {
  std::map<std::string, std::string> files;
  std::map<std::string, int> reads;

  WizardFileLoader loader() {
    // The lambda captures this, so the MemoryFiles must outlive every loader it returns; a read is
    // counted before the lookup, so reads of missing paths are counted too.
    return [this](std::string_view path) -> Result<std::string> {
      ++reads[std::string(path)];
      auto it = files.find(std::string(path));
      // Tests expect this text unchanged from ValidateWizardManifest, which shows that a loader
      // failure is passed on without a prefix.
      if (it == files.end()) return Fail("no file " + std::string(path));
      return it->second;
    };
  }
};

// A form with one step holding the given items.
std::string form(const std::string& items) { return "[{\"items\":[" + items + "]}]"; }

// One field of each item type plus a tips item with no field; the checkbox field "tags" is the one
// used for every "cannot be bound" case.
const std::string installForm = form(R"(
  {"type":"number","field":"port","label":"Port"},
  {"type":"text","field":"title","label":"Title"},
  {"type":"password","field":"secret","label":"Secret"},
  {"type":"switch","field":"debug","label":"Debug"},
  {"type":"radio","field":"mode","label":"Mode","options":[{"value":"a"}]},
  {"type":"select","field":"size","label":"Size","options":[{"value":"s"}]},
  {"type":"checkbox","field":"tags","label":"Tags","options":[{"value":"x"}]},
  {"type":"tips","text":"hello"})");
// Declares "extra" and "cport", which the install form lacks, so a case can tell which form a
// reference was resolved against.
const std::string configForm = form(R"({"type":"text","field":"extra","label":"Extra"},
  {"type":"number","field":"cport","label":"Port"})");

Manifest wizardManifest(std::string install, std::string config = "") {
  Manifest m;
  // An executable gives the manifest a Native section, so cases can assign m.Native->Args
  // directly.
  m.Native.emplace().Executable = "bin/app";
  m.Wizard.emplace();
  m.Wizard->Install = std::move(install);
  m.Wizard->Config = std::move(config);
  return m;
}

// Bindings is optional; it is created empty on first use so cases can set one binding without
// touching the rest.
WizardBindings& bindings(Manifest& m) {
  if (!m.Wizard->Bindings) m.Wizard->Bindings = WizardBindings{};
  return *m.Wizard->Bindings;
}

std::string check(const Manifest& m, MemoryFiles& files) {
  auto s = ValidateWizardManifest(m, files.loader());
  return s ? "" : s.error().message();
}

TEST(ValidateWizardManifest, ReadsAndParsesForms) {
  MemoryFiles files;
  files.files = {{"w/install.json", installForm}, {"w/config.json", configForm}};

  // No wizard at all: the argument references field "port", yet validation passes and reads no
  // form, so references are only checked when a wizard is declared.
  Manifest none;
  none.Native.emplace().Args = {"--port=${field.port}"};
  EXPECT_EQ(check(none, files), "");
  EXPECT_TRUE(files.reads.empty());

  // Each named form is read once, install first.
  Manifest both = wizardManifest("w/install.json", "w/config.json");
  bindings(both).PreferredPort = "${field.port}";
  EXPECT_EQ(check(both, files), "");
  // std::map compares by key, so this checks only that each form was read exactly once, not the
  // order of the reads.
  EXPECT_EQ(files.reads, (std::map<std::string, int>{{"w/config.json", 1}, {"w/install.json", 1}}));

  EXPECT_EQ(check(wizardManifest("w/missing.json"), files), "no file w/missing.json");

  // One byte over the limit; the message is the WizardFileTooLarge text with the manifest path,
  // not the parser's own size message.
  files.files["w/big.json"] = std::string(static_cast<size_t>(maxWizardFileSize) + 1, ' ');
  EXPECT_EQ(check(wizardManifest("w/big.json"), files), "wizard file is too large: w/big.json");

  // "[]" is valid JSON with no steps; parser errors come back prefixed with "wizard file <path>:
  // ".
  files.files["w/bad.json"] = "[]";
  EXPECT_EQ(check(wizardManifest("w/install.json", "w/bad.json"), files),
            "wizard file w/bad.json: wizard form must contain at least one step");
  // The install form fails before the config form is read.
  files.reads.clear();
  EXPECT_EQ(check(wizardManifest("w/bad.json", "w/missing.json"), files),
            "wizard file w/bad.json: wizard form must contain at least one step");
  EXPECT_FALSE(files.reads.contains("w/missing.json"));
}

TEST(ValidateWizardManifest, Bindings) {
  MemoryFiles files;
  files.files = {{"w/install.json", installForm}, {"w/config.json", configForm}};
  const std::string notDeclared = ", which is not declared in ";

  // Each case edits a fresh manifest that names only the install form and gives the first error
  // expected, or "" for none.
  struct Case {
    const char* name;
    std::function<void(Manifest&)> edit;
    std::string want;
  } cases[] = {
      {"bindable types",
       [](Manifest& m) {
         // Surrounding blanks, as in " ${field.secret} ", still count as a reference to a bindable
         // field.
         bindings(m).Native = WizardEnvironmentSpec{{{"A", "${field.title}"},
                                                     {"B", " ${field.secret} "},
                                                     {"C", "${field.debug}"},
                                                     {"D", "${field.mode}"}}};
         bindings(m).Docker =
             WizardEnvironmentSpec{{{"E", "${field.size}"}, {"F", "${field.port}"}}};
         // An argument may embed several references; "${ZORVA_PORT}" is not a field reference and
         // raises no error.
         m.Native->Args = {"--x=${field.title}:${field.port}", "${ZORVA_PORT}"};
       },
       ""},
      {"undeclared argument field",
       [](Manifest& m) { m.Native->Args = {"a", "--x=${field.nope}"}; },
       "native.args[2] references wizard field \"nope\"" + notDeclared + "w/install.json"},
      {"only the config form declares it",
       [](Manifest& m) {
         // The config form is named, but the install form is the bound one when both exist, so
         // "extra" is not found.
         m.Wizard->Config = "w/config.json";
         bindings(m).Native = WizardEnvironmentSpec{{{"X", "${field.extra}"}}};
       },
       "wizard.bindings.native.env references wizard field \"extra\"" + notDeclared +
           "w/install.json"},
      {"config form is bound without install",
       [](Manifest& m) {
         // With no install form, the config form becomes the bound one, so "extra" and the number
         // field "cport" both resolve.
         m.Wizard->Install = "";
         m.Wizard->Config = "w/config.json";
         bindings(m).Native = WizardEnvironmentSpec{{{"X", "${field.extra}"}}};
         bindings(m).PreferredPort = "${field.cport}";
       },
       ""},
      {"config form bound, install field named",
       [](Manifest& m) {
         m.Wizard->Install = "";
         m.Wizard->Config = "w/config.json";
         // "title" exists only in the install form, which is not named here.
         bindings(m).Docker = WizardEnvironmentSpec{{{"X", "${field.title}"}}};
       },
       "wizard.bindings.docker.env references wizard field \"title\"" + notDeclared +
           "w/config.json"},
      {"checkbox in an argument", [](Manifest& m) { m.Native->Args = {"--port=${field.tags}"}; },
       "native.args[1] binds wizard field \"tags\" of type \"checkbox\", which cannot be bound"},
      {"checkbox as preferred port",
       [](Manifest& m) { bindings(m).PreferredPort = "${field.tags}"; },
       "wizard.bindings.preferredPort binds wizard field \"tags\" of type \"checkbox\", which cannot be bound"},
      {"undeclared preferred port",
       [](Manifest& m) { bindings(m).PreferredPort = "${field.gone}"; },
       "wizard.bindings.preferredPort references wizard field \"gone\"" + notDeclared +
           "w/install.json"},
      {"text as preferred port", [](Manifest& m) { bindings(m).PreferredPort = "${field.title}"; },
       "wizard.bindings.preferredPort must reference a number field, got \"text\""},
      {"preferred port without a reference",
       [](Manifest& m) { bindings(m).PreferredPort = "8080"; },
       "wizard.bindings.preferredPort must reference a number field, got \"\""},
      {"number as preferred port",
       [](Manifest& m) { bindings(m).PreferredPort = " ${field.port}\n"; }, ""},
      {"argument beats environment",
       [](Manifest& m) {
         bindings(m).Native = WizardEnvironmentSpec{{{"A", "${field.tags}"}}};
         // Two failing arguments and a failing environment entry; the expected message names
         // args[3], the later argument, and nothing from the environment.
         m.Native->Args = {"${field.tags}", "x", "${field.tags}"};
       },
       "native.args[3] binds wizard field \"tags\" of type \"checkbox\", which cannot be bound"},
      {"docker environment beats native",
       [](Manifest& m) {
         bindings(m).Native = WizardEnvironmentSpec{{{"A", "${field.tags}"}}};
         // When both environments fail, the docker one is the one reported.
         bindings(m).Docker = WizardEnvironmentSpec{{{"B", "${field.tags}"}}};
       },
       "wizard.bindings.docker.env binds wizard field \"tags\" of type \"checkbox\", which cannot be bound"},
      {"environment beats preferred port",
       [](Manifest& m) {
         bindings(m).PreferredPort = "${field.tags}";
         bindings(m).Native = WizardEnvironmentSpec{{{"A", "${field.tags}"}}};
       },
       "wizard.bindings.native.env binds wizard field \"tags\" of type \"checkbox\", which cannot be bound"},
      {"invalid references are skipped",
       [](Manifest& m) {
         // An environment value must be a whole reference: a lower-case name after "field.",
         // nothing before it. "${field.Bad}" and "x${field.nope}" are ignored.
         bindings(m).Native =
             WizardEnvironmentSpec{{{"A", "${field.Bad}"}, {"B", "x${field.nope}"}}};
         // Upper-case names and an unclosed brace are not references either, so no
         // undeclared-field error follows.
         m.Native->Args = {"${field.Nope}", "${field.nope"};
       },
       ""},
      {"arguments checked without bindings",
       [](Manifest& m) {
         // With bindings removed, native arguments are still checked against the install form.
         m.Wizard->Bindings.reset();
         m.Native->Args = {"${field.nope}"};
       },
       "native.args[1] references wizard field \"nope\"" + notDeclared + "w/install.json"},
  };
  for (const Case& c : cases) {
    // A fresh manifest per case, so no case's edits reach the next.
    Manifest m = wizardManifest("w/install.json");
    c.edit(m);
    EXPECT_EQ(check(m, files), c.want) << c.name;
  }
}

TEST(IsBindType, Types) {
  for (const char* type : {"text", "password", "number", "radio", "select", "switch"}) {
    EXPECT_TRUE(IsBindType(type)) << type;
  }
  // The check is case sensitive ("Text" fails), and checkbox, tips and the empty type are not
  // bindable.
  for (const char* type : {"checkbox", "tips", "", "Text"}) EXPECT_FALSE(IsBindType(type)) << type;
}

class SourceWizardFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX suffix in place, so the template must be a writable array.
    char tmpl[] = "/tmp/wizard-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    // The loader's root is root/src; root itself lies one level above it, which gives the escape
    // checks below a real file outside.
    std::filesystem::create_directories(root + "/src/wizard");
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  void write(const std::string& rel, const std::string& data) {
    std::ofstream(root + "/" + rel, std::ios::binary) << data;
  }
  std::string root;
};

TEST_F(SourceWizardFile, ReadsFormsUnderTheRoot) {
  const std::string src = root + "/src";
  write("src/wizard/install.json", installForm);
  // DefaultEnv reads the real filesystem, here the temporary tree.
  auto load = sourceWizardFile(DefaultEnv(), src);
  auto data = load("wizard/install.json");
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(*data, installForm);

  Manifest m = wizardManifest("wizard/install.json");
  bindings(m).PreferredPort = "${field.port}";
  // The same loader passes full validation once a number field is bound as the preferred port.
  EXPECT_TRUE(ValidateWizardManifest(m, load));

  // Missing: the path as the manifest writes it, no cause attached.
  auto missing = load("wizard/config.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "wizard file is missing: wizard/config.json");
  EXPECT_EQ(missing.error().cause(), nullptr);

  // Other read errors pass through unchanged.
  auto directory = load("wizard");
  ASSERT_FALSE(directory);
  EXPECT_FALSE(directory.error().message().starts_with("wizard file is missing"));

  // The loader never leaves its root.
  write("outside.json", installForm);
  // A relative climb, an absolute path and a climb through a subdirectory all fail, even though
  // outside.json exists.
  for (const char* path : {"../outside.json", "/etc/hostname", "wizard/../../outside.json"}) {
    EXPECT_FALSE(load(path)) << path;
  }
}

TEST_F(SourceWizardFile, SizeLimit) {
  const std::string src = root + "/src";
  // A valid form padded to exactly the limit passes; one byte more is refused.
  std::string exact =
      installForm + std::string(static_cast<size_t>(maxWizardFileSize) - installForm.size(), '\n');
  write("src/wizard/install.json", exact);
  Manifest m = wizardManifest("wizard/install.json");
  auto ok = ValidateWizardManifest(m, sourceWizardFile(DefaultEnv(), src));
  EXPECT_TRUE(ok) << ok.error().message();

  // One more byte gives the size error with the manifest's path.
  write("src/wizard/install.json", exact + "\n");
  auto big = ValidateWizardManifest(m, sourceWizardFile(DefaultEnv(), src));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "wizard file is too large: wizard/install.json");
}

}  // namespace
}  // namespace zpa

/*
 * Table-driven tests of the field-reference and template checks, each case pairing an input with
 * an expected result or the exact error message. They pin the edges of the name patterns: length
 * 64 passes and 65 fails, along with cases for letter case, leading digits and embedded newlines.
 * They also pin which names and prefixes are reserved, and how templates report the 1-based
 * argument number.
 */
#include "manifest/fields.h"

#include <gtest/gtest.h>

#include <string>

namespace zpa {
namespace {

// Whitespace around the whole reference is trimmed, but whitespace inside the braces is not, so
// "${field. a}" and "${field.a\n}" fail.
TEST(WizardFieldName, Cases) {
  const struct {
    std::string text;
    std::optional<std::string> name;
  } cases[] = {
      {"${field.db_user}", "db_user"},
      {" \t${field.db_user}\n", "db_user"},
      {"${field.a}", "a"},
      {"${field." + std::string(64, 'x') + "}", std::string(64, 'x')},
      {"${field." + std::string(65, 'x') + "}", std::nullopt},
      {"${field.Name}", std::nullopt},
      {"${field.1a}", std::nullopt},
      {"${field.}", std::nullopt},
      {"${field.a}}", std::nullopt},
      {"${field. a}", std::nullopt},
      {"${field.a\n}", std::nullopt},
      {"x${field.a}", std::nullopt},
      {"db_user", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wizardFieldName(c.text), c.name) << c.text;
  }
}

TEST(FieldNames, PatternsMatchTheWholeText) {
  EXPECT_TRUE(IsFieldName("a_1"));
  // A newline after a valid name must fail, because both patterns match the whole text, not a
  // single line.
  EXPECT_FALSE(IsFieldName("a\n"));
  EXPECT_FALSE(IsFieldName(""));
  EXPECT_TRUE(IsEnvironmentKey("_X1"));
  EXPECT_FALSE(IsEnvironmentKey("X\n"));
  EXPECT_FALSE(IsEnvironmentKey(std::string(65, 'X')));
  EXPECT_TRUE(isRuntimeEnvironmentKey("ZORVA_PORT"));
  // ZORVA_MODE has the right prefix but is not in the runtime table.
  EXPECT_FALSE(isRuntimeEnvironmentKey("ZORVA_MODE"));
  EXPECT_FALSE(isRuntimeEnvironmentKey("PORT"));
}

TEST(ValidateWizardEnvironment, Cases) {
  const struct {
    std::string key;
    std::string value;
    std::string error;
  } cases[] = {
      {"DB_USER", "${field.db_user}", ""},
      {"path", " ${field.db_user} ", ""},
      {"PATH", "${field.x}", "wizard native env key \"PATH\" is reserved"},
      {"HOME", "${field.x}", "wizard native env key \"HOME\" is reserved"},
      {"ZORVA_MODE", "${field.x}", "wizard native env key \"ZORVA_MODE\" is reserved"},
      {"LC_TIME", "${field.x}", "wizard native env key \"LC_TIME\" is reserved"},
      {"XDG_CONFIG_HOME", "${field.x}", "wizard native env key \"XDG_CONFIG_HOME\" is reserved"},
      {"1ABC", "${field.x}",
       "wizard native env key \"1ABC\" must match ^[A-Za-z_][A-Za-z0-9_]{0,63}$"},
      {"A\n", "${field.x}",
       "wizard native env key \"A\\n\" must match ^[A-Za-z_][A-Za-z0-9_]{0,63}$"},
      {"DB_USER", "db_user", "wizard.bindings.native.env.DB_USER must be exactly ${field.<name>}"},
      {"DB_USER", "${field.version}",
       "wizard.bindings.native.env.DB_USER references a reserved field name \"version\""},
  };
  // An empty binding map is valid, and the kind only appears in error messages.
  EXPECT_TRUE(validateWizardEnvironment("docker", {}));
  for (const auto& c : cases) {
    // Lower-case "path" passes because reserved names compare case-sensitively. The padded value
    // passes because wizardFieldName trims it.
    Status got = validateWizardEnvironment("native", {{c.key, c.value}});
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.key << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.key;
      // The quoted key in the expected message shows the newline escaped as \n.
      EXPECT_EQ(got.error().message(), c.error) << c.key;
    }
  }
}

// "$HOME", "$" and "}${ZORVA_APP_ID}}" pass because only "${" opens a variable.
TEST(ValidateArgumentTemplate, Cases) {
  const struct {
    std::string argument;
    std::string error;
  } cases[] = {
      {"--port=${ZORVA_PORT}", ""},
      {"--data=${ZORVA_DATA_DIR}/db", ""},
      {"${field.user}:${field.host}", ""},
      {"$HOME", ""},
      {"$", ""},
      {"}${ZORVA_APP_ID}}", ""},
      {"${HOME}", "native argument 3 uses unsupported variable HOME"},
      {"${ZORVA_MODE}", "native argument 3 uses unsupported variable ZORVA_MODE"},
      {"${}", "native argument 3 uses unsupported variable "},
      {"--x=${field.a", "native argument 3 contains an unterminated variable"},
      {"${ZORVA_PORT}${", "native argument 3 contains an unterminated variable"},
      {"${field.Bad}", "native argument 3 uses an invalid field reference ${field.Bad}"},
      {"${field.id}", "native argument 3 references a reserved field name \"id\""},
  };
  for (const auto& c : cases) {
    // Index 2 is the third argument, so every message says "argument 3".
    Status got = validateArgumentTemplate(2, c.argument);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.argument << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.argument;
      EXPECT_EQ(got.error().message(), c.error) << c.argument;
    }
  }
}

TEST(ValidateArgumentFieldReferences, ReportsTheFirstBadArgumentCountingFromOne) {
  EXPECT_TRUE(validateArgumentFieldReferences(std::nullopt));
  NativeSpec native{"bin/app", {"${HOME}", "${field.id}"}, ""};
  // The first argument fails before the reserved field in the second is reached, so only HOME is
  // reported.
  Status got = validateArgumentFieldReferences(native);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "native argument 1 uses unsupported variable HOME");
}

TEST(FieldNamesInArgument, Cases) {
  using Names = std::vector<std::string>;
  // Repeats are kept in order. The next cases show that an invalid name is skipped and the scan
  // continues past it.
  EXPECT_EQ(fieldNamesInArgument("${field.a}-${field.b}-${field.a}"), (Names{"a", "b", "a"}));
  EXPECT_EQ(fieldNamesInArgument("${field.A}"), Names{});
  EXPECT_EQ(fieldNamesInArgument("${field.a"), Names{});
  EXPECT_EQ(fieldNamesInArgument("${field.A}${field.ok}"), Names{"ok"});

  EXPECT_FALSE(nativeArgumentsUseWizardFields(std::nullopt));
  EXPECT_FALSE(
      nativeArgumentsUseWizardFields(NativeSpec{"x", {"${ZORVA_PORT}", "${field.A}"}, ""}));
  EXPECT_TRUE(nativeArgumentsUseWizardFields(NativeSpec{"x", {"a", "--t=${field.t}"}, ""}));
}

TEST(RejectFieldReferencesInPaths, NamesTheLabel) {
  // A ${...} that is not a field reference passes, and so does an empty path.
  EXPECT_TRUE(rejectFieldReferencesInPaths({{"icon", "assets/${x}.png"}, {"docker.compose", ""}}));
  Status got =
      rejectFieldReferencesInPaths({{"web.openPath", "/"}, {"icon", "assets/${field.x}.png"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "icon cannot contain a wizard field reference");
}

}  // namespace
}  // namespace zpa

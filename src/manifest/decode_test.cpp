/*
 * Tests ParseManifest and LoadManifest end to end. They cover a minimal manifest with defaults,
 * what may follow the first JSON value, decode errors and their prefix, the schema rule, key
 * matching, duplicates and null, normalisation before validation, invalid UTF-8, merging of
 * environment bindings, and read errors. Most inputs are kValid, or kValid with members appended
 * by withMembers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/text.h"
#include "manifest/parse.h"

namespace zpa {
namespace {

// The smallest manifest these tests accept; it spans nine lines, which the trailing-data positions
// count on.
const std::string kValid = R"({
  "schema": 1,
  "id": "com.example.demo",
  "version": "1.0.0",
  "name": "Demo",
  "runtime": "native",
  "web": {"listen": "socket"},
  "native": {"executable": "bin/app"}
})";

// kValid with `extra` inserted as the last members of the top-level object.
std::string withMembers(std::string_view extra) {
  std::string text = kValid;
  // The last '}' is the top-level closing brace, so withMembers(R"("bogus": 1)") ends in
  // {"executable": "bin/app"} then a newline, then ,"bogus": 1}.
  text.insert(text.rfind('}'), std::string(",") + std::string(extra));
  return text;
}

TEST(ParseManifest, AcceptsAValidManifestWithDefaults) {
  Result<Manifest> m = ParseManifest(kValid);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->ID, "com.example.demo");
  EXPECT_EQ(m->Web.OpenPath, "/");
  EXPECT_EQ(m->Web.HealthPath, "/");
  EXPECT_FALSE(m->Docker);
  EXPECT_FALSE(m->Wizard);
  EXPECT_FALSE(m->Store);
}

TEST(ParseManifest, TrailingData) {
  const struct {
    std::string tail;
    std::string error;  // empty: accepted; otherwise the message prefix
    std::string cause;  // the wrapped cause, when checked
  } cases[] = {
      {"  \n\t\r\n", "", ""},
      {"{}", "manifest contains more than one JSON value", ""},
      {" 7", "manifest contains more than one JSON value", ""},
      {"]", "decode manifest trailing data: ",
       "invalid character ']' looking for beginning of value at line 9, column 2"},
      {"{", "decode manifest trailing data: ", "unexpected EOF"},
      {"\n[1, ", "decode manifest trailing data: ", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    Result<Manifest> m = ParseManifest(kValid + c.tail);
    if (c.error.empty()) {
      EXPECT_TRUE(m) << Quote(c.tail) << ": " << m.error().message();
      continue;
    }
    ASSERT_FALSE(m) << Quote(c.tail);
    EXPECT_TRUE(HasPrefix(m.error().message(), c.error)) << m.error().message();
    if (!c.cause.empty()) {
      ASSERT_NE(m.error().cause(), nullptr);
      EXPECT_EQ(m.error().cause()->message(), c.cause);
      // The message is exactly the prefix followed by the cause, with nothing between.
      EXPECT_EQ(m.error().message(), c.error + c.cause);
    }
  }
}

// Every input fails while decoding, so each message starts with "decode manifest: "; an empty
// mention checks only that prefix, since find("") matches at 0. A quoted, fractional or 1e0 schema
// and 9223372036854775808, one past the int64 maximum, are type errors; unknown keys fail at every
// depth.
TEST(ParseManifest, DecodeErrors) {
  const struct {
    std::string input;
    std::string mention;  // a text the message must hold
  } cases[] = {
      {"", "EOF"},
      {" \n ", "EOF"},
      {"{\"schema\": 1,", "unexpected EOF"},
      {"[]", ""},
      {"\"manifest\"", ""},
      {withMembers(R"("bogus": 1)"), "bogus"},
      {R"({"web": {"listen": "socket", "host": "x"}})", "host"},
      {R"({"native": {"executable": "a", "Cwd": "x"}})", "Cwd"},
      {R"({"wizard": {"bindings": {"native": {"env": {}, "vars": {}}}}})", "vars"},
      {R"({"store": {"tagline": ""}})", "tagline"},
      {R"({"schema": "1"})", ""},
      {R"({"schema": 1.0})", ""},
      {R"({"schema": 1e0})", ""},
      {R"({"schema": 9223372036854775808})", ""},
      {R"({"web": {"preferredPort": true}})", ""},
      {R"({"id": 5})", ""},
      {R"({"architectures": "amd64"})", ""},
      {R"({"native": {"executable": "a", "args": ["a", 1]}})", ""},
      {R"({"wizard": {"bindings": {"docker": {"env": {"A": 1}}}}})", ""},
      {R"({"native": []})", ""},
      {R"({"web": "socket"})", ""},
  };
  for (const auto& c : cases) {
    Result<Manifest> m = ParseManifest(c.input);
    ASSERT_FALSE(m) << c.input;
    const std::string& message = m.error().message();
    EXPECT_TRUE(HasPrefix(message, "decode manifest: ")) << c.input << " -> " << message;
    EXPECT_NE(message.find(c.mention), std::string::npos) << c.input << " -> " << message;
  }
  Result<Manifest> empty = ParseManifest("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "decode manifest: EOF");
}

TEST(ParseManifest, NullAndMissingSchemaFailTheSchemaRule) {
  // A top-level null decodes to nothing, so Schema stays 0 in each case; the error comes from
  // Validate and has no decode prefix.
  for (std::string input : {"null", "{}", R"({"schema": null})"}) {
    Result<Manifest> m = ParseManifest(input);
    ASSERT_FALSE(m) << input;
    EXPECT_EQ(m.error().message(), "unsupported schema 0") << input;
  }
  Result<Manifest> two = ParseManifest(R"({"schema": 2})");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(), "unsupported schema 2");
}

TEST(ParseManifest, KeyMatchingDuplicatesAndNull) {
  // "Name" and "NAME" both match name, and the later one wins. A null for description leaves "d".
  // In "WEB", the later "PORT" wins and is lowercased. The second architectures list replaces the
  // first, and normalisation turns it into amd64, arm64 and riscv64, dropping the blank entry and
  // the duplicate.
  Result<Manifest> m = ParseManifest(withMembers(R"(
    "Name": "Shouting", "NAME": "Later", "description": "d", "Description": null,
    "WEB": {"Listen": "port", "PreferredPort": 7863, "listen": "PORT"},
    "wizard": null, "store": null, "docker": null,
    "architectures": ["arm"], "architectures": [" X86_64", "amd64", "", "AArch64", "riscv64"])"));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Name, "Later");
  EXPECT_EQ(m->Description, "d");
  EXPECT_EQ(m->Web.Listen, "port");
  EXPECT_EQ(m->Web.PreferredPort, 7863);
  EXPECT_EQ(m->Architectures, (std::vector<std::string>{"amd64", "arm64", "riscv64"}));
  EXPECT_FALSE(m->Wizard);
  EXPECT_FALSE(m->Store);
  EXPECT_FALSE(m->Docker);
}

// null makes native absent, so the native runtime fails validation rather than decoding.
TEST(ParseManifest, NullNativeSectionIsAbsent) {
  Result<Manifest> m = ParseManifest(R"({"schema": 1, "id": "abc", "version": "1.0.0",
    "name": "N", "runtime": "native", "web": {"listen": "socket"}, "native": null})");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "native runtime requires native settings");
}

TEST(ParseManifest, NormalisesBeforeTheRules) {
  // Texts are trimmed, including no-break spaces, and some are lowercased. Backslashes become '/',
  // a blank openPath becomes "/", a blank argument stays as "", and store texts keep their spaces.
  Result<Manifest> m = ParseManifest(R"({
    "schema": 1, "id": " abc ", "version": "1.0.0 ", "name": "\u00a0N\u00a0",
    "icon": " assets\\img\\icon.png ", "runtime": " Native ",
    "web": {"listen": " PORT ", "openPath": "   ", "openMode": "NEW-TAB"},
    "native": {"executable": "bin\\app", "args": [" a ", "  "]},
    "store": {"category": " Tools ", "introduction": " Hi "}})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->ID, "abc");
  EXPECT_EQ(m->Name, "N");
  EXPECT_EQ(m->Icon, "assets/img/icon.png");
  EXPECT_EQ(m->Runtime, "native");
  EXPECT_EQ(m->Web.Listen, "port");
  EXPECT_EQ(m->Web.OpenPath, "/");
  EXPECT_EQ(m->Web.OpenMode, "new-tab");
  EXPECT_EQ(m->Native->Executable, "bin/app");
  EXPECT_EQ(m->Native->Args, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(m->Store->Category, " Tools ");
  EXPECT_EQ(m->Store->Introduction, " Hi ");
}

TEST(ParseManifest, InvalidUTF8BecomesReplacementCharacter) {
  std::string input = kValid;
  // 0xFF is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
  input.replace(input.find("Demo"), 4, "De\xffmo");
  Result<Manifest> m = ParseManifest(input);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Name, "De\xEF\xBF\xBDmo");
}

TEST(ParseManifest, EnvironmentBindingsMerge) {
  // "native" and "Native" match the same binding; the second decodes into the section the first
  // created, and its env merges, so both A and B remain.
  Result<Manifest> m = ParseManifest(withMembers(R"(
    "wizard": {"install": "wizard/install.json", "bindings": {"native": {"env": {"B": "${field.b}"}},
                                                             "Native": {"Env": {"A": "${field.a}"}}}})"));
  ASSERT_TRUE(m) << m.error().message();
  const auto& env = m->Wizard->Bindings->Native->Env;
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"A", "${field.a}"}, {"B", "${field.b}"}}));
}

TEST(LoadManifest, ReadErrorsPassUnchanged) {
  Result<Manifest> m = LoadManifest(DefaultEnv(), "/nonexistent-dir-for-zpa/manifest.json");
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().IsNotFound()) << m.error().message();
  // The not-found error is returned unwrapped, with no decode prefix.
  EXPECT_EQ(m.error().message().find("decode"), std::string::npos);
}

TEST(LoadManifest, ReadsTheBundledExample) {
  Result<Manifest> m =
      LoadManifest(DefaultEnv(), std::string(ZPA_SOURCE_DIR) + "/examples/notes/manifest.json");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->ID, "com.example.notes");
  EXPECT_EQ(WizardSummary(*m), "install");
}

}  // namespace
}  // namespace zpa

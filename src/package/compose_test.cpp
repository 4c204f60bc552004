/*
 * Tests the Compose checks end to end by writing a temporary file and running the same
 * read-then-validate sequence a build uses, then tests the YAML helpers directly. Table cases pair
 * a YAML text with the exact expected message, "" meaning the file passes, so any change of
 * wording in the checks breaks them. The cases pin down behaviour that is easy to change by
 * accident: services checked in file order, trimmed but case-sensitive comparisons, merge keys not
 * applied, aliases not resolved, and wizard references found in keys and in $$-escaped text.
 */
#include "package/compose.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "package/testtree_test.h"

namespace zpa {
namespace {

// Runs both checks as a build does; "" when the file passes.
std::string checkCompose(const std::string& yaml) {
  testing::TempTree t;
  t.Write("compose.yml", yaml);
  auto doc = ReadDockerCompose(DefaultEnv(), t.At("compose.yml"));
  if (!doc) return doc.error().message();
  Status s = validateDockerCompose(*doc);
  // The interpolation check runs only after the structural check passes, so each case expects
  // exactly one message.
  if (s) s = validateComposeWizardInterpolation(*doc);
  return s ? "" : s.error().message();
}

// The shared suffix of the wizard reference message; each case supplies only the prefix with the
// joined names.
const std::string refMessageTail =
    "}; Compose only interpolates environment variable names, so use the environment "
    "variable name instead (for example ${APP_HOST})";

TEST(ComposeTest, Checks) {
  // The smallest passing file, also used as the first case.
  const std::string app = "services:\n  app:\n    image: a\n";
  // The $${field.port} case shows the $$ escape does not hide a reference, since the scan looks
  // for ${field. anywhere in a scalar; the last case shows ${field.Port} is not taken as a field
  // name and an unclosed reference is ignored.
  const struct {
    std::string yaml;
    std::string message;
  } cases[] = {
      {app, ""},
      {"", "Docker Compose file must contain a mapping"},
      {"# just a comment\n", "Docker Compose file must contain a mapping"},
      {"- services\n", "Docker Compose file must contain a mapping"},
      {"name: x\n", "Docker Compose file must define at least one service"},
      {"services: {}\n", "Docker Compose file must define at least one service"},
      {"services:\n  - app\n", "Docker Compose file must define at least one service"},
      {"services:\n  app:\n", "Docker Compose service app must be a mapping"},
      {"x-base: &base\n  image: a\nservices:\n  app: *base\n",
       "Docker Compose service app must be a mapping"},
      {"services:\n  app:\n    build:\n",
       "Docker Compose service app uses build; v0.1 only supports images"},
      {"services:\n  app:\n    build: .\n",
       "Docker Compose service app uses build; v0.1 only supports images"},
      // Services are checked in file order.
      {"services:\n  one:\n    privileged: true\n  two:\n    build: .\n",
       "Docker Compose service one requests privileged mode"},
      {"services:\n  app:\n    network_mode: host\n",
       "Docker Compose service app uses host network_mode"},
      {"services:\n  app:\n    network_mode: \" host \"\n",
       "Docker Compose service app uses host network_mode"},
      {"services:\n  app:\n    pid: host\n", "Docker Compose service app uses host pid"},
      {"services:\n  app:\n    ipc: host\n", "Docker Compose service app uses host ipc"},
      {"services:\n  app:\n    network_mode: HOST\n    pid: service:db\n", ""},
      {"services:\n  app:\n    volumes:\n      - /var/run/docker.sock:/var/run/docker.sock\n",
       "Docker Compose service app mounts the Docker Socket"},
      {"services:\n  app:\n    volumes:\n      - \" /run/docker.sock :/sock:ro\"\n",
       "Docker Compose service app mounts the Docker Socket"},
      {"services:\n  app:\n    volumes:\n      - type: bind\n        source: /var/run/docker.sock\n        target: /s\n",
       "Docker Compose service app mounts the Docker Socket"},
      {"services:\n  app:\n    volumes:\n      - /var/run:/var/run\n      - data:/data\n      - [x]\n",
       ""},
      {"services:\n  app:\n    volumes:\n      data: /data\n",
       "Docker Compose service app volumes must be a list"},
      // Merge keys are not applied.
      {"x-p: &p\n  privileged: true\nservices:\n  app:\n    <<: *p\n    image: a\n", ""},
      {"services:\n  app:\n    environment:\n      PORT: ${field.port}\n",
       "Docker Compose file refers to wizard fields with ${field.port" + refMessageTail},
      {"services:\n  app:\n    labels:\n      - \"$${field.port}\"\n",
       "Docker Compose file refers to wizard fields with ${field.port" + refMessageTail},
      {"services:\n  app:\n    image: a\n    ${field.key}: x\n",
       "Docker Compose file refers to wizard fields with ${field.key" + refMessageTail},
      {"services:\n  b:\n    image: \"${field.port}\"\n  a:\n    image: \"${field.host}:${field.port}\"\n",
       "Docker Compose file refers to wizard fields with ${field.host}, ${field.port" +
           refMessageTail},
      {"services:\n  app:\n    image: \"${field.Port} ${field.port\"\n", ""},
  };
  for (const auto& c : cases) {
    // Streaming the YAML text identifies which case failed.
    EXPECT_EQ(checkCompose(c.yaml), c.message) << c.yaml;
  }
}

TEST(ComposeTest, PrivilegedValues) {
  // Quoted forms count because only the trimmed scalar text is compared.
  for (const char* v : {"true", "True", "TRUE", "t", "1", "\"true\"", "' true '"}) {
    EXPECT_EQ(checkCompose(std::string("services:\n  app:\n    privileged: ") + v + "\n"),
              "Docker Compose service app requests privileged mode")
        << v;
  }
  // YAML 1.1 booleans like yes and on are not privileged, a sequence reads as "", and so does an
  // empty value.
  for (const char* v : {"yes", "on", "false", "y", "[true]", ""}) {
    EXPECT_EQ(checkCompose(std::string("services:\n  app:\n    privileged: ") + v + "\n"), "") << v;
  }
}

TEST(ComposeTest, ReadAndDecodeFailures) {
  testing::TempTree t;
  // Nothing is written first, so the read fails with not-found, which stays testable through the
  // wrapped error.
  auto missing = ReadDockerCompose(DefaultEnv(), t.At("compose.yml"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(HasPrefix(missing.error().message(), "read Docker Compose file: "));
  EXPECT_TRUE(missing.error().IsNotFound());

  // An unterminated flow sequence is a YAML syntax error and must carry the decode prefix, not the
  // read prefix.
  t.Write("compose.yml", "services: [\n");
  auto bad = ReadDockerCompose(DefaultEnv(), t.At("compose.yml"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(HasPrefix(bad.error().message(), "decode Docker Compose file: "))
      << bad.error().message();
}

TEST(ComposeTest, FieldNamesInText) {
  // Repeats are kept, since removing them is the caller's set's job; invalid names are skipped
  // without stopping the scan; nested, unclosed and empty references yield nothing.
  const struct {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"${field.a}-${field.a}", {"a", "a"}},
      {"${field.port} ${field.9x} ${field.host_2}", {"port", "host_2"}},
      {"${field.${field.b}}", {}},
      {"${field.open", {}},
      {"${field.}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(wizardFieldNamesInText(c.text), c.names) << c.text;
}

TEST(ComposeTest, WalkSkipsAliasesAndVisitsKeys) {
  // v is anchored as x and b is an alias of it, so the walk must see v once and b's value must be
  // an Alias node.
  auto doc = yaml::Parse("a: &x v\nb: *x\nc: [k, {d: e}]\n");
  ASSERT_TRUE(doc) << doc.error().message();
  std::vector<std::string> seen;
  walkYamlScalars(&doc->root, [&](const std::string& s) { seen.push_back(s); });
  // Shows pre-order traversal, each key before its value and sequence items in order.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "v", "b", "c", "k", "d", "e"}));
  EXPECT_EQ(mappingValue(&doc->root, "b")->kind, yaml::Kind::Alias);
  EXPECT_EQ(mappingValue(&doc->root, "z"), nullptr);
  // c's value is a sequence, so scalarValue gives "".
  EXPECT_EQ(scalarValue(mappingValue(&doc->root, "c")), "");
}

}  // namespace
}  // namespace zpa

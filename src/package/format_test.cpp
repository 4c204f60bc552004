/*
 * Tests checksums.json encoding and decoding: the exact indented text, byte order of keys,
 * decoding what was encoded, which inputs are accepted or rejected, and agreement between the
 * streaming reader and a tree-based decoder through checksumstest::Disagreement. Expected strings
 * are exact, so any change to the writer's layout or escaping breaks these tests.
 */
#include "package/format.h"

#include <gtest/gtest.h>

#include "package/checksums_model_test.h"

namespace zpa {
namespace {

// Digests of SHA-256 hex length; their content is never checked by the code under test.
const std::string digestA(64, 'a');
const std::string digestB(64, 'b');

TEST(ChecksumsFileTest, EncodesExactText) {
  checksumsFile c{"sha256", {{"manifest.json", digestB}, {"assets/a&b<c>.png", digestA}}};
  EXPECT_EQ(EncodeChecksumsFile(c),
            "{\n"
            "  \"algorithm\": \"sha256\",\n"
            "  \"files\": {\n"
            "    \"assets/a\\u0026b\\u003cc\\u003e.png\": \"" +
                digestA +
                "\",\n"
                "    \"manifest.json\": \"" +
                digestB +
                "\"\n"
                "  }\n"
                "}\n");
  // An empty files object is written on one line as {}.
  EXPECT_EQ(EncodeChecksumsFile(checksumsFile{"sha256", {}}),
            "{\n  \"algorithm\": \"sha256\",\n  \"files\": {}\n}\n");
}

TEST(ChecksumsFileTest, KeysInByteOrder) {
  // By byte value, B sorts before a/b, a/b before b, and the two-byte UTF-8 key after every ASCII
  // key.
  checksumsFile c{"sha256",
                  {{"b", digestA}, {"B", digestA}, {"\xc3\xa9", digestA}, {"a/b", digestA}}};
  const std::string text = EncodeChecksumsFile(c);
  EXPECT_LT(text.find("\"B\""), text.find("\"a/b\""));
  EXPECT_LT(text.find("\"a/b\""), text.find("\"b\""));
  EXPECT_LT(text.find("\"b\""), text.find("\"\xc3\xa9\""));
}

TEST(ChecksumsFileTest, DecodesWhatItEncodes) {
  checksumsFile c{"sha256", {{"bin/app", digestA}, {"manifest.json", digestB}}};
  const std::string text = EncodeChecksumsFile(c) + "  ";
  size_t end = 0;
  auto back = DecodeChecksumsFile(text, &end);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->Algorithm, "sha256");
  EXPECT_EQ(back->Files, c.Files);
  // end stops right after the closing brace, leaving the writer's newline and the two added spaces
  // for the caller to check.
  EXPECT_EQ(text.substr(end), "\n  ");
}

TEST(ChecksumsFileTest, DecodingRules) {
  const struct {
    const char* json;
    std::string algorithm;
    size_t files;
  } ok[] = {
      {R"({"ALGORITHM": "SHA256", "Files": {"a": "x"}})", "SHA256", 1},
      {R"({"algorithm": "md5", "algorithm": "sha256"})", "sha256", 0},
      {R"({"algorithm": "sha256", "files": null})", "sha256", 0},
      {R"({"files": {"a": "1", "a": "2", "b": null}})", "", 2},
      {"null", "", 0},
  };
  for (const auto& c : ok) {
    auto got = DecodeChecksumsFile(c.json);
    ASSERT_TRUE(got) << c.json << ": " << got.error().message();
    EXPECT_EQ(got->Algorithm, c.algorithm) << c.json;
    EXPECT_EQ(got->Files.size(), c.files) << c.json;
  }
  EXPECT_EQ(DecodeChecksumsFile(R"({"files": {"a": "1", "a": "2"}})")->Files.at("a"), "2");
  // Out of order and repeated apart: still sorted, the later digest kept.
  auto mixed = DecodeChecksumsFile(R"({"files": {"b": "1", "c": "3", "a": "x", "b": "2"}})");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->Files, (std::map<std::string, std::string>{{"a", "x"}, {"b", "2"}, {"c", "3"}}));

  // Rejected: an unknown field, files as an array, a numeric digest, a numeric algorithm, a
  // top-level array, empty input and a truncated object.
  for (const char* bad : {R"({"algorithm": "sha256", "version": 1})", R"({"files": []})",
                          R"({"files": {"a": 1}})", R"({"algorithm": 5})", "[]", "", "{"}) {
    EXPECT_FALSE(DecodeChecksumsFile(bad)) << bad;
  }
  // The message is the decoder's own, without any wrapping prefix.
  EXPECT_EQ(DecodeChecksumsFile(R"({"version": 1})").error().message(),
            "unknown field \"version\"");
}

// The streaming reader decodes as the plain decoder over the JSON tree does:
// the same files, the same end, and the same first error, a syntax error
// anywhere before any decoding error.
TEST(ChecksumsFileTest, ReadsAsTheTreeDecoderDoes) {
  // Inputs mix valid files, escapes and raw non-ASCII bytes with errors of every kind in different
  // orders, including a syntax error after a decoding error, where the syntax error must be the
  // one reported.
  for (const char* json : {
           R"({"algorithm": "sha256", "files": {"b": "2", "a": "1"}})",
           R"({"Files": {"a": "1"}, "FILES": {"a": "3", "c": null}, "files": null})",
           R"({"files": {"a\u0000b": "x", "\ud800": "y", "\u00e9": "z", "a": "\"\\"}})",
           "{\"files\": {\"\xff\xfe\": \"\xc3\"}}",
           R"({"algorithm": null, "algorithm": "a", "algorithm": null})",
           R"({"files": {"a": [1, {"x": 2}]}, "version": 1})",
           R"({"files": {"a": {}}})",
           R"({"files": {"a": true}})",
           R"({"files": {"a": 1.5e3}})",
           R"({"files": "a"})",
           R"({"files": [], "algorithm": 1})",
           R"({"algorithm": {"a": []}})",
           R"({"algorithm": [}})",
           R"({"version": 1, "files": {"a": 1}})",
           R"({"files": {"a": 1}, "files": {)",
           R"({"files": {"a": 1}} trailing)",
           R"("sha256")",
           "true",
           "12",
           "[]",
           "[{}]",
           "null",
           "",
           " ",
           "{",
           "{}",
           "{} {}",
       }) {
    EXPECT_EQ(checksumstest::Disagreement(json), "") << json;
  }
}

}  // namespace
}  // namespace zpa

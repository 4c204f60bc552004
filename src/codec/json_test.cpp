/*
 * Checks the JSON reader, the decoders built on its values and the writer by their exact outputs.
 * The reader cases cover member order and duplicates, replacement of invalid UTF-8, each syntax
 * message with its place, where the first value ends and what follows it, and the nesting limit.
 * The decoder cases cover scalars and lists with null, and the writer cases cover layout and
 * escapes. parse and parseError wrap ParseFirst so each case fits on one line.
 */
#include "codec/json.h"

#include <gtest/gtest.h>

namespace zpa::json {
namespace {

Value parse(std::string_view text) {
  Result<Value> v = ParseFirst(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().message());
  return v ? *v : Value{};
}

std::string parseError(std::string_view text) {
  Result<Value> v = ParseFirst(text);
  // A success reads "<parsed>", so a case that should have failed shows as a mismatched string
  // rather than a missing message.
  return v ? "<parsed>" : v.error().message();
}

TEST(JsonTest, ParsesAllKindsInOrderKeepingDuplicates) {
  // Number literals keep their text as written: -0, the trailing zero of 1.50 and an integer too
  // wide for 64 bits all survive. The second "b" stays a separate member in its own place.
  Value v = parse(R"( {"b": [1, -0, 1.50, 1e2, 123456789012345678901234], "a": true,
                       "b": null, "s": "x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00", "o": {}} )");
  ASSERT_EQ(v.kind, Kind::Object);
  ASSERT_EQ(v.members.size(), 5u);
  EXPECT_EQ(v.members[0].first, "b");
  const Value& list = v.members[0].second;
  ASSERT_EQ(list.items.size(), 5u);
  const char* literals[] = {"1", "-0", "1.50", "1e2", "123456789012345678901234"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list.items[i].kind, Kind::Number);
    EXPECT_EQ(list.items[i].text, literals[i]);
  }
  EXPECT_DOUBLE_EQ(list.items[3].AsDouble(), 100.0);
  EXPECT_TRUE(v.members[1].second.boolean);
  EXPECT_EQ(v.members[2].first, "b");
  EXPECT_TRUE(v.members[2].second.IsNull());
  EXPECT_EQ(v.members[3].second.text, "x\"\\/\b\f\n\r\t\u00e9\U0001F600");
  EXPECT_EQ(v.members[4].second.kind, Kind::Object);
  EXPECT_EQ(v.members[4].second.KindName(), "object");
}

TEST(JsonTest, InvalidUTF8InStringsBecomesReplacementCharacters) {
  Value v = parse(
      "[\"a\xFF"
      "b\xE6\x97\", \"\\ud800x\\udc00\\ud83d\\ude00\"]");
  EXPECT_EQ(v.items[0].text, "a\uFFFDb\uFFFD\uFFFD");
  EXPECT_EQ(v.items[1].text, "\uFFFDx\uFFFD\U0001F600");
  // Outside a string the same byte is a syntax error.
  EXPECT_EQ(parseError("[1, \xFF]"),
            "invalid character '\\xff' looking for beginning of value at line 1, column 5");
}

TEST(JsonTest, SyntaxErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF"},
      {" \t\r\n", "EOF"},
      {"{", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {"[1", "unexpected EOF"},
      {"tru", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"{\"a\":\"\\u12", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"x", "invalid character 'x' looking for beginning of value at line 1, column 1"},
      {"]", "invalid character ']' looking for beginning of value at line 1, column 1"},
      {"{1:2}",
       "invalid character '1' looking for beginning of object key string at line 1, column 2"},
      {"{\"a\" 1}", "invalid character '1' after object key at line 1, column 6"},
      {"{\"a\":1 \"b\":2}",
       "invalid character '\"' after object key:value pair at line 1, column 8"},
      {"[1 \"x\\\"y\"]", "invalid character '\"' after array element at line 1, column 4"},
      {"[01]", "invalid character '1' after array element at line 1, column 3"},
      {"[1,]", "invalid character ']' looking for beginning of value at line 1, column 4"},
      {"{\n  \"a\": nul,\n}",
       "invalid character ',' in literal null (expecting 'l') at line 2, column 11"},
      {"[\"a\tb\"]", "invalid character '\\t' in string literal at line 1, column 4"},
      {"[\"\\q\"]", "invalid character 'q' in string escape code at line 1, column 4"},
      {"[1.x]", "invalid character 'x' in numeric literal at line 1, column 4"},
      {std::string("[\0]", 3),
       "invalid character '\\x00' looking for beginning of value at line 1, column 2"},
      {"\xEF\xBB\xBF{}",
       "invalid character '\\ufeff' looking for beginning of value at line 1, column 1"},
      {"[\"\xFF\", x]", "invalid character 'x' looking for beginning of value at line 1, column 7"},
      {"[1-2]", "invalid character '-' after array element at line 1, column 3"},
      {"[1e999]", "number 1e999 is out of range at line 1, column 2"},
      {"-1e999 ", "number -1e999 is out of range at line 1, column 1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parseError(in), want) << Quote(in);
}

TEST(JsonTest, EndOfFirstValue) {
  // end is the offset just after the first value, white space after it not counted, and ParseFirst
  // succeeds whatever follows. A number stops after a leading zero, so "01" ends at 1. " {} x"
  // ends at 3 because the leading space counts. Each invalid byte inside a string is one byte of
  // offset, so "\"\xFF\xFF\"\xFF" ends at 4.
  const std::pair<std::string, size_t> cases[] = {
      {"12", 2},  {"12 ", 2},   {"01", 1},          {"-0.5e3]", 6},          {" {} x", 3},
      {"[] ", 2}, {"true1", 4}, {"\"a\xFF\" 1", 4}, {"\"\xFF\xFF\"\xFF", 4},
  };
  for (const auto& [in, want] : cases) {
    size_t end = 99;
    ASSERT_TRUE(ParseFirst(in, &end)) << Quote(in);
    EXPECT_EQ(end, want) << Quote(in);
  }
}

TEST(JsonTest, TrailingData) {
  struct Case {
    std::string text;
    Trailing kind;
    std::string error;
  };
  const Case cases[] = {
      {"{} \n\t\r", Trailing::None, ""},
      {"{}", Trailing::None, ""},
      {"{} {}", Trailing::SecondValue, ""},
      {"{}[]", Trailing::SecondValue, ""},
      {"1 2", Trailing::SecondValue, ""},
      {"{} ]", Trailing::Garbage,
       "invalid character ']' looking for beginning of value at line 1, column 4"},
      {"{}\n{", Trailing::Garbage, "unexpected EOF"},
      {"{} x", Trailing::Garbage,
       "invalid character 'x' looking for beginning of value at line 1, column 4"},
      {"{}\xEF\xBB\xBF", Trailing::Garbage,
       "invalid character '\\ufeff' looking for beginning of value at line 1, column 3"},
      {"{}\v", Trailing::Garbage,
       "invalid character '\\v' looking for beginning of value at line 1, column 3"},
      {"[\"\xFF\"]\n ]", Trailing::Garbage,
       "invalid character ']' looking for beginning of value at line 2, column 2"},
  };
  auto message = [](const TrailingCheck& t) { return t.error ? t.error->message() : ""; };
  for (const Case& c : cases) {
    size_t end = 0;
    ASSERT_TRUE(ParseFirst(c.text, &end));
    TrailingCheck located = CheckTrailing(c.text, end);
    EXPECT_EQ(located.kind, c.kind) << Quote(c.text);
    EXPECT_EQ(message(located), c.error) << Quote(c.text);
    // Given only the rest, the same kind.
    EXPECT_EQ(CheckTrailing(std::string_view(c.text).substr(end)).kind, c.kind) << Quote(c.text);
  }
  // Given only the rest, a message cannot say where in the file it is.
  EXPECT_EQ(message(CheckTrailing(" x")), "invalid character 'x' looking for beginning of value");
  EXPECT_EQ(ParseFirst("  ").error().message(), "EOF");
}

// 100000 open brackets pass kMaxDepth (10000) and fail, while exactly kMaxDepth nested arrays
// still parse. After a complete first value, the same deep text makes CheckTrailing report Garbage
// rather than making ParseFirst fail.
TEST(JsonTest, NestingDepth) {
  std::string deep(100000, '[');
  EXPECT_EQ(parseError(deep), "exceeds maximum nesting depth of 10000");
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_EQ(parseError(ok), "<parsed>");
  // Too deep after the first value: trailing garbage, not a failed value.
  size_t end = 0;
  ASSERT_TRUE(ParseFirst("{}" + deep, &end));
  EXPECT_EQ(CheckTrailing("{}" + deep, end).kind, Trailing::Garbage);
}

TEST(JsonTest, DecodeObjectMatchesKeys) {
  Value v = parse(R"({"ID": "a", "name": "b", "Name": "c", "id": "d", "NAME": "e"})");
  std::string id, name;
  // Keys match their fields in any case: ID and id go to field 0, and name, Name and NAME go to
  // field 1. The decoder is called for each member.
  Status s = DecodeObject(v, {"id", "name"}, true, [&](int field, const Value& value) {
    return DecodeString(value, field == 0 ? "id" : "name", field == 0 ? id : name);
  });
  ASSERT_TRUE(s);
  EXPECT_EQ(id, "d");  // the later duplicate wins
  EXPECT_EQ(name, "e");

  EXPECT_EQ(MatchField("preferredport", {"preferredPort", "openPath"}), 0);
  EXPECT_EQ(MatchField("OpenPath", {"preferredPort", "openPath"}), 1);
  EXPECT_EQ(MatchField("x", {"preferredPort"}), -1);

  Value extra = parse(R"({"listen": "port", "host": "x"})");
  auto ignore = [](int, const Value&) -> Status { return {}; };
  // With the flag true, an unknown key fails with a message that names no object; with it false,
  // the key is ignored. Null decodes as having no members, and an array is refused.
  Status rejected = DecodeObject(extra, {"listen"}, true, ignore);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(), "unknown field \"host\"");
  EXPECT_TRUE(DecodeObject(extra, {"listen"}, false, ignore));
  EXPECT_TRUE(DecodeObject(parse("null"), {"listen"}, true, ignore));
  EXPECT_EQ(DecodeObject(parse("[]"), {"listen"}, true, ignore).error().message(),
            "cannot decode array into object");
}

TEST(JsonTest, DecodeScalars) {
  struct Case {
    std::string json;
    std::string result;  // the value decoded, or the error
  };
  // The whole int64 range decodes, and -0 becomes 0. 9223372036854775808 is one past the largest
  // int64 and fails, and so do 1.5 and 1e2, though 1e2 is whole. Null leaves n as it was, so it
  // reads 42.
  const Case ints[] = {
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-0", "0"},
      {"null", "42"},
      {"9223372036854775808",
       "cannot decode number 9223372036854775808 into integer field \"schema\""},
      {"1.5", "cannot decode number 1.5 into integer field \"schema\""},
      {"1e2", "cannot decode number 1e2 into integer field \"schema\""},
      {"\"1\"", "cannot decode string into integer field \"schema\""},
      {"true", "cannot decode boolean into integer field \"schema\""},
  };
  for (const Case& c : ints) {
    int64_t n = 42;
    Status s = DecodeInt64(parse(c.json), "schema", n);
    EXPECT_EQ(s ? std::to_string(n) : s.error().message(), c.result) << c.json;
  }

  std::string text = "kept";
  EXPECT_TRUE(DecodeString(parse("null"), "name", text));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(DecodeString(parse("5"), "name", text).error().message(),
            "cannot decode number into string field \"name\"");
  bool flag = true;
  EXPECT_TRUE(DecodeBool(parse("null"), "required", flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(DecodeBool(parse("false"), "required", flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(DecodeBool(parse("\"yes\""), "required", flag).error().message(),
            "cannot decode string into boolean field \"required\"");
}

TEST(JsonTest, DecodeStringList) {
  std::vector<std::string> list = {"old"};
  // By default a null list keeps what it held, while NullList::Clear empties it. A null item
  // becomes an empty string, and a wrong item or a non-array fails naming the field.
  EXPECT_TRUE(DecodeStringList(parse("null"), "args", list));
  EXPECT_EQ(list, std::vector<std::string>{"old"});
  EXPECT_TRUE(DecodeStringList(parse("null"), "args", list, NullList::Clear));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(DecodeStringList(parse(R"(["a", null, ""])"), "args", list));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "", ""}));
  EXPECT_EQ(DecodeStringList(parse(R"(["a", 1])"), "args", list).error().message(),
            "cannot decode number into string field \"args\"");
  EXPECT_EQ(DecodeStringList(parse(R"("a")"), "args", list).error().message(),
            "cannot decode string into array field \"args\"");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "", ""}));  // unchanged by a failure
}

TEST(JsonTest, WriterLayout) {
  // Each level is indented by two spaces, a key's colon is followed by one space, and each element
  // sits on its own line. No newline follows the last brace, and an empty container stays as {} or
  // [].
  Writer w;
  w.BeginObject();
  w.Key("algorithm");
  w.String("sha256");
  w.Key("files");
  w.BeginObject();
  w.Key("assets/icon.png");
  w.String("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
  w.Key("manifest.json");
  w.String("60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752");
  w.EndObject();
  w.EndObject();
  EXPECT_EQ(
      w.str(),
      "{\n"
      "  \"algorithm\": \"sha256\",\n"
      "  \"files\": {\n"
      "    \"assets/icon.png\": \"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\",\n"
      "    \"manifest.json\": \"60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752\"\n"
      "  }\n"
      "}");

  Writer nested;
  nested.BeginObject();
  nested.Key("args");
  nested.BeginArray();
  nested.String("a");
  nested.BeginObject();
  nested.EndObject();
  nested.BeginArray();
  nested.EndArray();
  nested.Int(-7);
  nested.Bool(true);
  nested.Null();
  nested.EndArray();
  nested.Key("env");
  nested.BeginObject();
  nested.EndObject();
  nested.EndObject();
  EXPECT_EQ(nested.str(),
            "{\n  \"args\": [\n    \"a\",\n    {},\n    [],\n    -7,\n    true,\n    null\n  ],\n"
            "  \"env\": {}\n}");
}

TEST(JsonTest, QuoteStringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"\"\\\n\r\t\b\f", R"("\"\\\n\r\t\b\f")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"\u2028\u2029é", "\"\\u2028\\u2029é\""},
      {"a\xFF\xE6\x97"
       "b",
       R"("a\ufffd\ufffd\ufffdb")"},
      {"/", R"("/")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteString(in), want) << Quote(in);
  // Plain runs are scanned a word at a time: each case wherever it falls in one.
  for (size_t k = 1; k < 17; ++k) {
    // With k from 1 to 16, each case starts at every offset of the first two eight-byte words, and
    // the nine-byte tail keeps a whole word after it.
    const std::string lead(k, 'a'), tail(9, 'b');
    for (const auto& [in, want] : cases) {
      const std::string inner = want.substr(1, want.size() - 2);
      EXPECT_EQ(QuoteString(lead + in + tail), "\"" + lead + inner + tail + "\"") << k << Quote(in);
    }
  }

  // What the writer escapes reads back as the same text.
  std::string mixed = "x<&>\u2028\t\"\\\x01\u00e9";
  EXPECT_EQ(parse(QuoteString(mixed)).text, mixed);
}

// Strings are scanned eight bytes at a time: a byte that ends the plain run
// is found wherever it falls in a word, and what follows it still decodes.
TEST(JsonLexer, SpecialBytesAtEveryOffsetOfAWord) {
  // Scanning starts after the opening quote, so with k from 0 to 16 the special byte falls at
  // every offset of the first two words and at the start of the third.
  for (size_t k = 0; k < 17; ++k) {
    const std::string lead(k, 'a');
    const std::string tail(9, 'b');
    const struct {
      std::string raw;
      std::string decoded;
    } cases[] = {
        {"\\n", "\n"},      {"\\\"", "\""}, {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\xef\xbf\xbd"},
        {"~\x7f", "~\x7f"},
    };
    for (const auto& c : cases) {
      auto v = ParseFirst("\"" + lead + c.raw + tail + "\"");
      ASSERT_TRUE(v) << k << " " << c.raw << ": " << v.error().message();
      EXPECT_EQ(v->text, lead + c.decoded + tail) << k << " " << c.raw;
    }
    // The opening quote is column 1 and the lead fills columns 2 to k+1, so the control byte sits
    // at column k+2, for example column 5 when k is 3.
    EXPECT_EQ(
        ParseFirst("\"" + lead + "\x01" + tail + "\"").error().message(),
        "invalid character '\\x01' in string literal at line 1, column " + std::to_string(k + 2))
        << k;
    // A string with no closing quote fails with unexpected EOF whatever the lead's length.
    auto cut = ParseFirst("\"" + lead);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "unexpected EOF") << k;
  }
}

}  // namespace
}  // namespace zpa::json

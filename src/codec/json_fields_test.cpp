#include "codec/json_fields.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zpa::json {
namespace {

constexpr FieldRules kStrict{};
constexpr FieldRules kLoose{.foldCase = true, .repeats = true, .requireAll = false};

// Which members are handed over, in what order and to which field, and what
// is refused first, under the strict rules and the loose ones.
TEST(DecodeFields, HandsOverKnownMembersAndRefusesTheRest) {
  const struct {
    const char* label;
    const char* json;
    FieldRules rules;
    std::vector<std::string> calls;  // "field=value", in order
    std::vector<bool> given;
    const char* error;  // nullptr: decoded
  } cases[] = {
      {"all, in the order written",
       R"({"b": 2, "a": 1})",
       kStrict,
       {"b=2", "a=1"},
       {true, true},
       nullptr},
      {"unknown", R"({"a": 1, "c": 3, "b": 2})", kStrict, {"a=1"}, {}, R"(obj: unknown field "c")"},
      // An unknown key is refused even in a loose object.
      {"unknown, loose", R"({"a": 1, "c": 3})", kLoose, {"a=1"}, {}, R"(obj: unknown field "c")"},
      {"given twice",
       R"({"a": 1, "b": 2, "a": 3})",
       kStrict,
       {"a=1", "b=2"},
       {},
       R"(obj: field "a" given twice)"},
      {"given twice, loose",
       R"({"a": 1, "b": 2, "a": 3})",
       kLoose,
       {"a=1", "b=2", "a=3"},
       {true, true},
       nullptr},
      // What comes first in the object is refused first; a missing field
      // only once every member has been looked at.
      {"twice before unknown",
       R"({"a": 1, "a": 2, "c": 3})",
       kStrict,
       {"a=1"},
       {},
       R"(obj: field "a" given twice)"},
      {"unknown before missing", R"({"c": 3})", kStrict, {}, {}, R"(obj: unknown field "c")"},
      {"missing", R"({"b": 2})", kStrict, {"b=2"}, {}, R"(obj: field "a" is missing)"},
      {"missing, loose", R"({"b": 2})", kLoose, {"b=2"}, {false, true}, nullptr},
      {"other case, strict", R"({"A": 1, "b": 2})", kStrict, {}, {}, R"(obj: unknown field "A")"},
      {"other case, loose", R"({"A": 1, "B": 2})", kLoose, {"a=1", "b=2"}, {true, true}, nullptr},
      // Under any case, "A" and "a" are one field, given twice: named as
      // the object has it the second time.
      {"both cases, strict rules otherwise",
       R"({"a": 1, "A": 2, "b": 3})",
       FieldRules{.foldCase = true},
       {"a=1"},
       {},
       R"(obj: field "A" given twice)"},
      {"empty object, strict", "{}", kStrict, {}, {}, R"(obj: field "a" is missing)"},
      {"null, strict", "null", kStrict, {}, {}, R"(obj: field "a" is missing)"},
      {"null, loose", "null", kLoose, {}, {false, false}, nullptr},
      {"array", "[1]", kLoose, {}, {}, "obj: cannot decode array into object"},
      {"string", R"("a")", kStrict, {}, {}, "obj: cannot decode string into object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Result<Value> v = ParseFirst(c.json);
    ASSERT_TRUE(v) << v.error().message();
    std::vector<std::string> calls;
    Result<std::vector<bool>> given =
        DecodeFields(*v, "obj", {"a", "b"}, c.rules, [&](size_t i, const Value& member) -> Status {
          calls.push_back(std::string(i == 0 ? "a" : "b") + "=" + member.text);
          return {};
        });
    EXPECT_EQ(calls, c.calls);
    if (c.error) {
      ASSERT_FALSE(given);
      EXPECT_EQ(given.error().message(), c.error);
    } else {
      ASSERT_TRUE(given) << given.error().message();
      EXPECT_EQ(*given, c.given);
    }
  }
}

// A field whose name differs from another's only in case is matched exactly
// first, under folding too.
TEST(DecodeFields, ExactNameBeforeFolded) {
  Result<Value> v = ParseFirst(R"({"ID": 1, "Id": 2, "id": 3})");
  ASSERT_TRUE(v);
  std::vector<size_t> fields;
  Result<std::vector<bool>> given =
      DecodeFields(*v, "obj", {"id", "ID"}, kLoose, [&](size_t i, const Value&) -> Status {
        fields.push_back(i);
        return {};
      });
  ASSERT_TRUE(given);
  EXPECT_EQ(fields, (std::vector<size_t>{1, 0, 0}));
}

// The decoder's own error ends the walk and comes back as it was, not named
// again; the fields are also taken from an array of names.
TEST(DecodeFields, DecoderErrorsComeBackAsTheyAre) {
  Result<Value> v = ParseFirst(R"({"a": 1, "b": "x", "c": 3})");
  ASSERT_TRUE(v);
  constexpr std::string_view kNames[] = {"a", "b", "c"};
  int calls = 0;
  Result<std::vector<bool>> given =
      DecodeFields(*v, "obj", kNames, kStrict, [&](size_t i, const Value& member) -> Status {
        ++calls;
        if (i == 1) return std::unexpected(TypeError(member, "int64", "b"));
        return {};
      });
  ASSERT_FALSE(given);
  EXPECT_EQ(given.error().message(), R"(cannot decode string into int64 field "b")");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace zpa::json

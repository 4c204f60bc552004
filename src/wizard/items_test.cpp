/*
 * Tests item validation mostly end to end. Each table case wraps one item JSON in a one-step form
 * for ParseWizardForm and compares the error text after the step and item prefix, with an empty
 * result meaning success. The other tests build WizardItem records by hand and call
 * validateWizardItem with their own DeclaredFields map. They check when a field gets recorded and
 * feed in bytes that JSON decoding would not produce. The small string builders keep long and
 * multi-byte inputs short to write.
 */
#include "wizard/items.h"

#include <gtest/gtest.h>

#include <string>

namespace zpa {
namespace {

// Concatenates n copies of s; n of 0 gives an empty string.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A JSON string of n copies of s.
std::string str(size_t n, const std::string& s = "a") { return "\"" + repeat(s, n) + "\""; }

// An options list with values v1..vn.
std::string options(size_t n) {
  std::string out = "[";
  // A comma goes before every option but the first, so options(2) is
  // [{"value":"v1"},{"value":"v2"}].
  for (size_t i = 1; i <= n; ++i)
    out += (i > 1 ? ",{\"value\":\"v" : "{\"value\":\"v") + std::to_string(i) + "\"}";
  return out + "]";
}

// An item of the given type with field "f" and label "F", plus extra members.
std::string item(const std::string& type, const std::string& extra = "") {
  // extra is added after a comma only when non-empty, so item("text", "\"min\":1") gives
  // {"type":"text","field":"f","label":"F","min":1}.
  return "{\"type\":\"" + type + "\",\"field\":\"f\",\"label\":\"F\"" +
         (extra.empty() ? "" : "," + extra) + "}";
}
// Two options with values a and b, used by the choice cases.
const std::string choices = R"("options":[{"label":"A","value":"a"},{"label":"B","value":"b"}])";

// Passing an empty label makes the item fail right after its field checks.
WizardItem makeItem(std::string type, std::string field, std::string label) {
  WizardItem item;
  item.Type = std::move(type);
  item.Field = std::move(field);
  item.Label = std::move(label);
  return item;
}

std::string itemMessage(const std::string& itemJSON) {
  auto form = ParseWizardForm("[{\"items\":[" + itemJSON + "]}]");
  // A parsed form maps to "", the value the cases use for success.
  if (form) return "";
  const std::string prefix = "wizard step 1 item 1: ";
  const std::string& m = form.error().message();
  // An error without the item prefix came from elsewhere in the form. The "(whole) " mark keeps it
  // from ever matching a case's expected text.
  return m.starts_with(prefix) ? m.substr(prefix.size()) : "(whole) " + m;
}

// Several cases rest on check order. The tips case passes despite a 99-character label, an
// unbalanced pattern, an empty option value, min -5 and a 500-character placeholder, because tips
// validation never reads those. A number with min -1, max -7, len -3 and no initValue passes,
// because bounds are only checked against an initValue. 1e19 is reported as not an integer because
// it exceeds 2^63.
TEST(WizardItem, Rules) {
  // want is compared exactly, so an empty want asserts that the whole form parses.
  struct Case {
    std::string item;
    std::string want;  // "" for success
  } cases[] = {
      // Types.
      {item("Text"), "unknown type \"Text\""},
      {R"({"type":""})", "unknown type \"\""},
      {item("switch"), ""},
      // Tips items: only field, initValue, text, help and message are looked at.
      {R"({"type":"tips","text":"t","label":")" + repeat("x", 99) +
           R"(","pattern":"(","options":[{"value":""}],"min":-5,"placeholder":)" + str(500) + "}",
       ""},
      {R"({"type":"tips","text":"t","field":"a"})", "tips item cannot declare a field"},
      {R"({"type":"tips","text":"t","initValue":""})", "tips item cannot declare an initValue"},
      {R"({"type":"tips","text":"t","initValue":null})", ""},
      {R"({"type":"tips"})", "tips item requires a text value"},
      {R"({"type":"tips","text":)" + str(500, "设") + "}", ""},
      {R"({"type":"tips","text":)" + str(501) + "}", "tips text is too long"},
      {R"({"type":"tips","text":"t","help":)" + str(301) + "}", "help is too long"},
      {R"({"type":"tips","text":"t","message":"a\u0000"})",
       "message contains an invalid character"},
      // Field names.
      {R"({"type":"text","label":"F"})", "type \"text\" requires a field name"},
      {R"({"type":"number","field":"a_1","label":"F"})", ""},
      {R"({"type":"number","field":)" + str(64) + R"(,"label":"F"})", ""},
      {R"({"type":"text","field":"A","label":"F"})",
       "field \"A\" must match ^[a-z][a-z0-9_]{0,63}$"},
      {R"({"type":"text","field":"1a","label":"F"})",
       "field \"1a\" must match ^[a-z][a-z0-9_]{0,63}$"},
      {R"({"type":"text","field":"_a","label":"F"})",
       "field \"_a\" must match ^[a-z][a-z0-9_]{0,63}$"},
      {R"({"type":"text","field":"a-b","label":"F"})",
       "field \"a-b\" must match ^[a-z][a-z0-9_]{0,63}$"},
      {R"({"type":"text","field":"a\n","label":"F"})",
       "field \"a\\n\" must match ^[a-z][a-z0-9_]{0,63}$"},
      {R"({"type":"text","field":)" + str(65) + R"(,"label":"F"})",
       "field \"" + repeat("a", 65) + "\" must match ^[a-z][a-z0-9_]{0,63}$"},
      {R"({"type":"text","field":"version","label":"F"})", "field \"version\" is reserved"},
      {R"({"type":"text","field":"fields","label":"F"})", "field \"fields\" is reserved"},
      // Label and optional texts.
      {R"({"type":"text","field":"f"})", "field \"f\" requires a label"},
      {R"({"type":"text","field":"f","label":)" + str(60, "标") + "}", ""},
      {R"({"type":"text","field":"f","label":)" + str(61) + "}", "field \"f\" label is too long"},
      {item("text", "\"help\":" + str(300)), ""},
      {item("text", "\"help\":" + str(301)), "help is too long"},
      {item("text", "\"message\":" + str(200)), ""},
      {item("text", "\"message\":" + str(201)), "message is too long"},
      {item("text", R"("message":"a\u0000b")"), "message contains an invalid character"},
      {item("text", "\"placeholder\":" + str(120)), ""},
      {item("text", "\"placeholder\":" + str(121)), "placeholder is too long"},
      {item("text", R"("help":"\u0000")"), "help contains an invalid character"},
      // Patterns are compiled, never matched.
      {item("password", R"("pattern":"^[a-z]+\\d{2}$","initValue":"12")"), ""},
      {item("number", R"("pattern":"^\\d+$")"),
       "field \"f\" pattern is only valid for text and password"},
      {item("select", R"("pattern":"a")"),
       "field \"f\" pattern is only valid for text and password"},
      // Options.
      {item("select"), "field \"f\" requires options"},
      {item("checkbox", R"("options":[])"), "field \"f\" requires options"},
      {item("text", choices), "field \"f\" cannot declare options"},
      {item("switch", choices), "field \"f\" cannot declare options"},
      {item("radio", "\"options\":" + options(64)), ""},
      {item("radio", "\"options\":" + options(65)), "field \"f\" contains more than 64 options"},
      {item("radio", R"("options":[{"value":"a"},{"label":"x"}])"),
       "field \"f\" option 2 requires a value"},
      {item("radio", R"("options":[{"value":"a\u0000"}])"),
       "field \"f\" option 1 contains an invalid character"},
      {item("radio", "\"options\":[{\"value\":" + str(128) + "}]"), ""},
      {item("radio", "\"options\":[{\"value\":" + str(129) + "}]"),
       "field \"f\" option 1 value is too long"},
      {item("radio", "\"options\":[{\"value\":" + str(43, "値") + "}]"),
       "field \"f\" option 1 value is too long"},
      {item("radio", R"("options":[{"value":"a"},{"value":"b"},{"value":"a"}])"),
       "field \"f\" option value \"a\" is duplicated"},
      {item("radio", R"("options":[{"label":"L","value":"a"},{"label":"L","value":"b"}])"), ""},
      {item("radio", "\"options\":[{\"value\":\"a\"},{\"value\":\"b\",\"label\":" + str(61) + "}]"),
       "field \"f\" option 2 label is too long"},
      {item("radio", "\"options\":[{\"value\":\"a\",\"label\":" + str(60, "ラ") + "}]"), ""},
      // number
      {item("number", R"("initValue":5.0,"min":5,"max":5)"), ""},
      {item("number", R"("initValue":5e0)"), ""},
      {item("number", R"("initValue":1000000000)"), ""},
      {item("number", R"("initValue":5.5)"), "field \"f\" initValue must be an integer"},
      {item("number", R"("initValue":1e19)"), "field \"f\" initValue must be an integer"},
      {item("number", R"("initValue":"5")"), "field \"f\" initValue must be a number"},
      {item("number", R"("initValue":-1)"), "field \"f\" initValue is out of range"},
      {item("number", R"("initValue":1000000001)"), "field \"f\" initValue is out of range"},
      {item("number", R"("initValue":1000000001,"max":2000000000)"),
       "field \"f\" max is out of range"},
      {item("number", R"("initValue":3,"min":-1)"), "field \"f\" min is out of range"},
      {item("number", R"("min":-1,"max":-7,"len":-3)"), ""},
      {item("number", R"("initValue":7,"min":10,"max":5)"), "field \"f\" max is lower than min"},
      {item("number", R"("initValue":7,"min":10)"), "field \"f\" initValue is out of range"},
      {item("number", R"("initValue":7,"max":6)"), "field \"f\" initValue is out of range"},
      {item("number", R"("initValue":7,"len":0)"), ""},
      // switch
      {item("switch", R"("initValue":true)"), ""},
      {item("switch", R"("initValue":"true")"), "field \"f\" initValue must be a boolean"},
      // checkbox
      {item("checkbox", choices + R"(,"initValue":"a")"), "field \"f\" initValue must be an array"},
      {item("checkbox", choices + R"(,"initValue":{"a":1})"),
       "field \"f\" initValue must be an array"},
      {item("checkbox", choices + R"(,"initValue":[],"min":9,"len":0)"), ""},
      {item("checkbox", choices + R"(,"initValue":["a","b","a"])"), ""},
      {item("checkbox", choices + R"(,"initValue":[1])"),
       "field \"f\" initValue element 1 must be a string"},
      {item("checkbox", choices + R"(,"initValue":["a",null])"),
       "field \"f\" initValue element 2 must be a string"},
      {item("checkbox", choices + R"(,"initValue":["a","z"])"),
       "field \"f\" initValue element 2 is not an option"},
      // text, password, radio, select
      {item("text", "\"initValue\":" + str(4096, "字")), ""},
      {item("text", "\"initValue\":" + str(4097)), "field \"f\" initValue is too long"},
      {item("password", "\"initValue\":" + str(128)), ""},
      {item("password", "\"initValue\":" + str(129)), "field \"f\" initValue is too long"},
      {item("text", R"("initValue":5)"), "field \"f\" initValue must be a string"},
      {item("select", choices + R"(,"initValue":true)"), "field \"f\" initValue must be a string"},
      {item("text", R"("initValue":"a\u0000")"),
       "field \"f\" initValue contains an invalid character"},
      {item("text", R"("initValue":"ab","min":3)"), "field \"f\" initValue is shorter than min"},
      {item("text", R"("initValue":"ab","min":2,"max":2,"len":2)"), ""},
      {item("text", R"("initValue":"ab","max":1)"), "field \"f\" initValue is longer than max"},
      {item("text", R"("initValue":"ab","min":-1)"), "field \"f\" min is out of range"},
      {item("text", R"("initValue":"ab","max":-1)"), "field \"f\" max is out of range"},
      {item("text", R"("initValue":"ab","min":5,"max":1)"),
       "field \"f\" initValue is shorter than min"},
      {item("text", R"("initValue":"","min":5,"max":-1,"len":0)"),
       "field \"f\" initValue is shorter than min"},
      {item("text", R"("initValue":"ab","min":9223372036854775807)"),
       "field \"f\" initValue is shorter than min"},
      {item("text", R"("initValue":"ab","len":0)"), "field \"f\" len must be at least 1"},
      {item("text", R"("initValue":"ab","len":-2)"), "field \"f\" len must be at least 1"},
      {item("text", R"("initValue":"ab","len":3)"),
       "field \"f\" initValue length does not match len"},
      {item("text", R"("initValue":"日本","len":2)"), ""},
      {item("text", R"("min":50,"max":1,"len":0)"), ""},
      {item("radio", choices + R"(,"initValue":"b")"), ""},
      {item("radio", choices + R"(,"initValue":"z")"),
       "field \"f\" initValue \"z\" is not an option"},
      {item("select", choices + R"(,"initValue":"q\"\t")"),
       "field \"f\" initValue \"q\\\"\\t\" is not an option"},
      {item("radio", choices + R"(,"initValue":"zz","len":1)"),
       "field \"f\" initValue length does not match len"},
  };
  // On failure, only the first 300 characters of the case JSON are printed, which keeps
  // 4096-character values out of the output. The min 9223372036854775807 case shows the largest
  // bound compares without overflow. The empty initValue with min 5, max -1, len 0 shows min is
  // reported first.
  for (const Case& c : cases) EXPECT_EQ(itemMessage(c.item), c.want) << c.item.substr(0, 300);
}

TEST(WizardItem, InvalidPatternCarriesCompilerText) {
  // The single "(" leaves a group unclosed.
  std::string got = itemMessage(item("text", R"("pattern":"(")"));
  const std::string prefix = "field \"f\" pattern is invalid: ";
  // The size check shows that RE2's own error text follows the fixed prefix.
  EXPECT_TRUE(got.starts_with(prefix) && got.size() > prefix.size()) << got;
  // Back-references are not part of the syntax.
  EXPECT_TRUE(itemMessage(item("text", R"("pattern":"(a)\\1")")).starts_with(prefix));
}

TEST(WizardItem, FieldsAreUniqueWithinOneForm) {
  auto form = ParseWizardForm(R"([{"items":[{"type":"text","field":"a","label":"A"}]},
    {"items":[{"type":"tips","text":"t"},{"type":"switch","field":"a","label":"B"}]}])");
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().message(), "wizard step 2 item 2: field \"a\" is declared more than once");
  // Every form starts with an empty table.
  const std::string one = R"([{"items":[{"type":"text","field":"a","label":"A"}]}])";
  // Parsing the same one-field form twice succeeds, which shows the declared names do not carry
  // over between ParseWizardForm calls.
  EXPECT_TRUE(ParseWizardForm(one));
  EXPECT_TRUE(ParseWizardForm(one));
}

TEST(WizardItem, FieldIsDeclaredBeforeLaterRulesRun) {
  DeclaredFields declared;
  WizardItem first = makeItem("number", "port", "");  // no label: fails after the field checks
  // The empty label fails only after the name checks and emplace have run.
  ASSERT_FALSE(validateWizardItem(declared, first));
  EXPECT_EQ(declared, (DeclaredFields{{"port", "number"}}));

  WizardItem second = makeItem("text", "port", "P");
  auto s = validateWizardItem(declared, second);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "field \"port\" is declared more than once");
  // The type stays "number" because the duplicate check returns before emplace.
  EXPECT_EQ(declared.at("port"), "number");

  // A name that fails its own checks is never declared.
  WizardItem reserved = makeItem("text", "id", "I");
  // "id" is rejected before emplace, so the map is left unchanged.
  ASSERT_FALSE(validateWizardItem(declared, reserved));
  EXPECT_FALSE(declared.contains("id"));
}

TEST(WizardItem, InvalidUTF8InRecordsIsAnInvalidCharacter) {
  // The decoder never produces invalid UTF-8; records built in code can.
  DeclaredFields declared;
  WizardItem item = makeItem("select", "f", "F");
  // The value is "a\xff" and the label empty, as the expected "invalid character" message rather
  // than "requires a value" shows; 0xff never occurs in UTF-8.
  item.Options = {{"", "a\xff"}};
  auto s = validateWizardItem(declared, item);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "field \"f\" option 1 contains an invalid character");
  // "\xc3" is a lead byte with no continuation byte, so this one-byte text fails the UTF-8 check
  // before any length check.
  EXPECT_EQ(validateWizardOptionalText("help", "\xc3", 300).error().message(),
            "help contains an invalid character");
}

}  // namespace
}  // namespace zpa

/*
 * Tests ParseWizardForm by feeding it JSON text and comparing the error message, or "" for
 * success. Helpers build steps of tips items, which need only a text and so make the shortest
 * valid item, as well as objects with many members and arrays of steps. DocumentErrors covers
 * document shape, unknown keys, wrong kinds, null handling, duplicate keys and key case.
 * StepLimitsAndNumbering covers the counts and the step and item numbers in messages,
 * DecodedRecords checks the decoded values, and InitSkeletonPasses parses a sample form written in
 * Chinese.
 */
#include "wizard/form.h"

#include <gtest/gtest.h>

#include <string>

namespace zpa {
namespace {

const std::string tips = R"({"type":"tips","text":"hi"})";
// The smallest valid form: one step holding one tips item.
const std::string good = "[{\"items\":[" + tips + "]}]";

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A step holding n tips items.
std::string tipsStep(size_t n) {
  std::string items;
  for (size_t i = 0; i < n; ++i) items += (i ? "," : "") + tips;
  return "{\"items\":[" + items + "]}";
}

// Members "k0":0 to "k<n-1>":0 of a JSON object.
std::string manyKeys(size_t n) {
  std::string out;
  // Only the members are produced, without braces, so the caller can add more members before
  // closing the object.
  for (size_t i = 0; i < n; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return out;
}

std::string steps(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
  return out + "]";
}

std::string message(std::string_view data) {
  auto form = ParseWizardForm(data);
  return form ? "" : form.error().message();
}

TEST(ParseWizardForm, DocumentErrors) {
  // "\f" and a byte-order mark fail the first-character check, "Steps" matches "steps" without
  // regard to case, and both "{}" and a null "steps" decode to no steps, failing the count instead
  // of decoding.
  struct Case {
    std::string data;
    std::string want;  // "" for success; a prefix ending in ": " for decoder texts
  } cases[] = {
      {good, ""},
      {"{\"steps\":" + good + "}", ""},
      {"{\"Steps\":" + good + "}", ""},
      {" \t\r\n" + good + "\n\n \t", ""},
      {"", "wizard form is empty"},
      {" \t\r\n \n", "wizard form is empty"},
      {"\f" + good, "wizard form must be a JSON object or array"},
      {"\xEF\xBB\xBF" + good, "wizard form must be a JSON object or array"},
      {"null", "wizard form must be a JSON object or array"},
      {"\"x\"", "wizard form must be a JSON object or array"},
      {"[]", "wizard form must contain at least one step"},
      {"{}", "wizard form must contain at least one step"},
      {R"({"steps":null})", "wizard form must contain at least one step"},
      {good + "[]", "wizard form contains trailing data"},
      {good + " {\"a\":1} ", "wizard form contains trailing data"},
      {good + "x", "decode wizard form trailing data: "},
      {good + "[1,", "decode wizard form trailing data: "},
      {"[{\"items\":[", "decode wizard form: "},
      {"[{\"items\" 1}]", "decode wizard form: "},
      // Unknown keys at every level, the top object of the object form included.
      {"{\"steps\":" + good + ",\"title\":\"x\"}", "decode wizard form: "},
      {R"([{"items":[],"title":"x"}])", "decode wizard form: "},
      {R"([{"items":[{"type":"tips","text":"a","colour":1}]}])", "decode wizard form: "},
      {R"([{"items":[{"type":"radio","options":[{"value":"a","x":1}]}]}])", "decode wizard form: "},
      // Wrong kinds.
      {R"([{"items":[{"type":"tips","text":"a","label":5}]}])", "decode wizard form: "},
      {R"([{"items":{}}])", "decode wizard form: "},
      {R"([{"items":[5]}])", "decode wizard form: "},
      {"[1]", "decode wizard form: "},
      {R"({"steps":{}})", "decode wizard form: "},
      {R"([{"items":[{"type":"tips","text":"a","required":"yes"}]}])", "decode wizard form: "},
      {R"([{"items":[{"type":"tips","text":"a","initValue":1e400}]}])", "decode wizard form: "},
      // Deep initValues decode without exhausting the stack.
      {R"([{"items":[{"type":"tips","text":"a","initValue":)" + std::string(9990, '[') +
           std::string(9990, ']') + "}]}]",
       "wizard step 1 item 1: tips item cannot declare an initValue"},
      // Wide initValue tables decode in one pass, repeated keys included.
      {R"([{"items":[{"type":"text","field":"f","label":"F","initValue":{)" + manyKeys(80000) +
           R"(,"k1":[]}}]}])",
       "wizard step 1 item 1: field \"f\" initValue must be a string"},
      // min, max and len are plain integers that fit 64 bits.
      {R"([{"items":[{"type":"tips","text":"a","min":1.5}]}])", "decode wizard form: "},
      {R"([{"items":[{"type":"tips","text":"a","len":1e2}]}])", "decode wizard form: "},
      {R"([{"items":[{"type":"tips","text":"a","max":"3"}]}])", "decode wizard form: "},
      {R"([{"items":[{"type":"tips","text":"a","max":9223372036854775808}]}])",
       "decode wizard form: "},
      {R"([{"items":[{"type":"tips","text":"a","min":-9223372036854775808}]}])", ""},
      // null: empties lists, gives default records, leaves texts alone.
      {R"([{"items":null}])", "wizard step 1 must contain at least one item"},
      {"[null]", "wizard step 1 must contain at least one item"},
      {R"([{"items":[null]}])", "wizard step 1 item 1: unknown type \"\""},
      {R"([{"items":[{"type":"radio","field":"c","label":"C","options":[null]}]}])",
       "wizard step 1 item 1: field \"c\" option 1 requires a value"},
      {R"([{"items":[{"type":"text","field":"c","label":"C","options":[{"value":"a"}],"options":null}]}])",
       ""},
      {R"([{"items":[{"type":"text","field":"c","label":"C","label":null,"required":true,"required":null}]}])",
       ""},
      {R"([{"items":[{"type":"text","field":"c","label":"C","min":5,"min":null,"initValue":"ab"}]}])",
       ""},
      {R"([{"items":[{"type":"tips","text":"a","initValue":"x","initValue":null}]}])", ""},
      // Later duplicates win; keys match without regard to case.
      {R"([{"items":[{"type":"bogus","type":"tips","text":"a"}]}])", ""},
      {R"([{"ITEMS":[{"Type":"tips","TEXT":"a"}],"StepTitle":"t"}])", ""},
  };
  // Decoder messages end with a cause from the JSON reader, so those cases match only a prefix.
  for (const Case& c : cases) {
    std::string got = message(c.data);
    if (c.want.ends_with(": ")) {
      // The length check also requires some cause text after the prefix.
      EXPECT_TRUE(got.starts_with(c.want) && got.size() > c.want.size())
          << c.data << "\n got: " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.data;
    }
  }
}

TEST(ParseWizardForm, SizeLimit) {
  // good padded with blanks to exactly 1048576 bytes, which the parser allows as trailing blanks.
  std::string exact = good + std::string(static_cast<size_t>(maxWizardFileSize) - good.size(), ' ');
  ASSERT_EQ(exact.size(), 1048576u);
  EXPECT_EQ(message(exact), "");
  // One byte more fails before anything is decoded.
  EXPECT_EQ(message(exact + " "), "wizard form is larger than 1048576 bytes");
  // Text of the same size that is not JSON gets the same size error, so size is checked before the
  // content.
  EXPECT_EQ(message(std::string(1048577, 'x')), "wizard form is larger than 1048576 bytes");
}

TEST(ParseWizardForm, StepLimitsAndNumbering) {
  // Sixty copies of one multibyte character take more than 60 bytes, so passing shows the title
  // limit counts characters.
  std::string cjk60 = repeat("设", 60);
  // A text item without a field: decodes fine but fails item validation.
  const std::string badItem = R"({"type":"text"})";
  // The item-total cases add up to 30 + 30 + 4 = 64, which passes, and 30 + 30 + 5 = 65, which
  // fails.
  struct Case {
    std::string data;
    std::string want;
  } cases[] = {
      {steps(std::vector<std::string>(16, tipsStep(1))), ""},
      {steps(std::vector<std::string>(17, tipsStep(1))), "wizard form contains more than 16 steps"},
      {steps({tipsStep(32)}), ""},
      {steps({tipsStep(1), tipsStep(33)}), "wizard step 2 contains more than 32 items"},
      {steps({tipsStep(30), tipsStep(30), tipsStep(4)}), ""},
      {steps({tipsStep(30), tipsStep(30), tipsStep(5)}), "wizard form contains more than 64 items"},
      {steps({tipsStep(1), R"({"items":[]})"}), "wizard step 2 must contain at least one item"},
      {steps({"{\"stepTitle\":\"" + cjk60 + "\",\"items\":[" + tips + "]}"}), ""},
      {steps({tipsStep(1), "{\"stepTitle\":\"" + cjk60 + "x\",\"items\":[" + tips + "]}"}),
       "wizard step 2 title is too long"},
      {steps({tipsStep(1), tipsStep(1), "{\"items\":[" + tips + "," + badItem + "]}"}),
       "wizard step 3 item 2: type \"text\" requires a field name"},
      // A step's items are checked before the next step's counts.
      {steps({"{\"items\":[" + badItem + "]}", tipsStep(33)}),
       "wizard step 1 item 1: type \"text\" requires a field name"},
  };
  // Failure output shows only the first 200 bytes, since some inputs are long.
  for (const Case& c : cases) EXPECT_EQ(message(c.data), c.want) << c.data.substr(0, 200);
}

TEST(ParseWizardForm, DecodedRecords) {
  // The object form of the document, with two steps and the main item members.
  auto form = ParseWizardForm(R"({"steps":[{"stepTitle":"One","items":[
    {"type":"number","field":"port","label":"Port","initValue":1e2,"min":0,"max":200,
     "required":true,"help":"h","message":"m","placeholder":"p"},
    {"type":"select","field":"mode","label":"Mode","initValue":"b",
     "options":[{"label":"A","value":"a"},{"value":"b"}]},
    {"type":"text","field":"extra","label":"X","len":0,"initValue":null,
     "pattern":"^\\d+$"}]},
    {"items":[{"type":"tips","text":"t\u00e9","initValue":null},
     {"type":"checkbox","field":"tags","label":"T","options":[{"value":"x"}],
      "initValue":["x"]}]}]})");
  ASSERT_TRUE(form) << form.error().message();
  ASSERT_EQ(form->Steps.size(), 2u);
  const WizardStep& one = form->Steps[0];
  EXPECT_EQ(one.StepTitle, "One");
  ASSERT_EQ(one.Items.size(), 3u);
  const WizardItem& port = one.Items[0];
  ASSERT_TRUE(port.InitValue);
  EXPECT_EQ(port.InitValue->kind, WizardValue::Kind::Number);
  // The initValue 1e2 is kept as the number 100, although 1e2 is rejected for len.
  EXPECT_EQ(port.InitValue->number, 100.0);
  EXPECT_EQ(port.Min, 0);  // given as 0 means present
  EXPECT_EQ(port.Max, 200);
  EXPECT_FALSE(port.Len);
  EXPECT_TRUE(port.Required);
  EXPECT_EQ(port.Help + port.Message + port.Placeholder, "hmp");
  const WizardItem& mode = one.Items[1];
  ASSERT_EQ(mode.Options.size(), 2u);
  EXPECT_EQ(mode.Options[0].Label, "A");
  EXPECT_EQ(mode.Options[1].Value, "b");
  EXPECT_EQ(one.Items[2].Pattern, "^\\d+$");
  // A len of 0 is present, not absent.
  EXPECT_EQ(one.Items[2].Len, 0);
  // A null initValue leaves the item with none.
  EXPECT_FALSE(one.Items[2].InitValue);
  // The JSON escape is stored as its UTF-8 bytes.
  EXPECT_EQ(form->Steps[1].Items[0].Text, "t\xC3\xA9");
  const auto& tags = form->Steps[1].Items[1].InitValue;
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->kind, WizardValue::Kind::List);
  EXPECT_EQ(tags->list.at(0).text, "x");

  std::map<std::string, std::string> want = {
      {"extra", "text"}, {"mode", "select"}, {"port", "number"}, {"tags", "checkbox"}};
  // The tips item has no field and is left out; the map orders fields by name.
  EXPECT_EQ(form->FieldIndex(), want);
}

TEST(ParseWizardForm, InitSkeletonPasses) {
  const std::string skeleton = R"({
  "steps": [
    {
      "stepTitle": "安装设置",
      "items": [
        {
          "type": "tips",
          "text": "填写下面的选项后继续安装。留空的选项不会传给应用。"
        },
        {
          "type": "text",
          "field": "app_title",
          "label": "应用标题",
          "placeholder": "例如：我的应用",
          "help": "改完表单项后，需要在 manifest.json 的 wizard.bindings 里把它绑定到启动参数或环境变量才会生效，例如 \"--title ${field.app_title}\"。"
        }
      ]
    }
  ]
}
)";
  // The exact byte size is pinned, so any edit to the sample shows up here before parsing.
  ASSERT_EQ(skeleton.size(), 585u);
  auto form = ParseWizardForm(skeleton);
  ASSERT_TRUE(form) << form.error().message();
  std::map<std::string, std::string> want = {{"app_title", "text"}};
  EXPECT_EQ(form->FieldIndex(), want);
  EXPECT_EQ(form->Steps[0].StepTitle, "安装设置");
}

}  // namespace
}  // namespace zpa

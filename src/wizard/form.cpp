/*
 * Turns the text of a wizard form into WizardStep and WizardItem records and enforces the form's
 * structural limits. ParseWizardForm checks the size and first character, parses the first JSON
 * value, and decodes it through decodeSteps, decodeStep and decodeItem, which reach decodeOption,
 * decodeBound and decodeInitValue for item members. Only after decoding does it reject trailing
 * text, and only then does validateWizardSteps apply the counts and check each item against one
 * table of declared fields. Object members are matched by their position in a key list passed to
 * json::DecodeObject; the tests show such keys match without regard to case and that a later
 * duplicate wins.
 */
#include "wizard/form.h"

#include <cmath>
#include <string_view>
#include <unordered_map>

#include "codec/json.h"
#include "core/text.h"
#include "io/bounded_read.h"
#include "wizard/items.h"

namespace zpa {

namespace {

// Tests confirm 16 steps pass and 17 fail, 32 items per step pass and 33 fail, and 64 items in the
// form pass and 65 fail.
constexpr size_t kMaxSteps = 16;
constexpr size_t kMaxItemsPerStep = 32;
constexpr size_t kMaxItemsPerForm = 64;
// Counted with CharCount, so 60 copies of one multibyte character pass although they take more
// than 60 bytes.
constexpr size_t kMaxStepTitleChars = 60;

using json::Kind;
using json::Value;

// Decodes a JSON list whose null elements stay default records. `null` for
// the whole list empties it; a later duplicate key replaces it.
template <typename T, typename DecodeOne>
Status decodeList(const Value& v, std::string_view field, std::vector<T>& out,
                  DecodeOne&& decodeOne) {
  if (v.IsNull()) {
    out.clear();
    return {};
  }
  // Any kind other than null or array fails, such as an object given for "items".
  if (v.kind != Kind::Array) return Fail(json::TypeError(v, "array", field));
  // The list is sized from the input before decoding, so a null element stays a default record at
  // its position; for "[null]" as items, the item has an empty Type and later fails as an unknown
  // type.
  std::vector<T> list(v.items.size());
  for (size_t i = 0; i < v.items.size(); ++i) {
    const Value& element = v.items[i];
    if (element.IsNull()) continue;
    if (element.kind != Kind::Object) {
      return Fail(json::TypeError(element, "object", field));
    }
    if (auto s = decodeOne(element, list[i]); !s) return s;
  }
  // out is replaced only after every element has decoded, so on failure it keeps its earlier
  // value.
  out = std::move(list);
  return {};
}

// min, max and len: null makes them absent.
Status decodeBound(const Value& v, std::string_view field, std::optional<int64_t>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  int64_t n = 0;
  // The tests show this rejects 1.5, 1e2, "3" and 9223372036854775808, and accepts
  // -9223372036854775808.
  if (auto s = json::DecodeInt64(v, field, n); !s) return s;
  out = n;
  return {};
}

// Keys stay in the order of their first occurrence; a repeated key keeps its
// later value. One pass with a hash index, so objects with many keys stay fast.
// Kept out of line so its locals do not grow every frame of decodeValue.
[[gnu::noinline]] void mergeRepeatedKeys(std::vector<std::pair<std::string, WizardValue>>& table) {
  // Fewer than two members cannot repeat a key.
  if (table.size() < 2) return;
  // The views point into the table's own keys, which stay in place until the table is replaced at
  // the end.
  std::unordered_map<std::string_view, size_t> slot;  // key to its first index
  std::vector<size_t> last(table.size());
  std::vector<size_t> firsts;
  for (size_t i = 0; i < table.size(); ++i) {
    // For keys a, b, a: slot becomes {a:0, b:1}, firsts [0, 1], last[0] = 2, last[1] = 1, so the
    // merge gives (a, value of member 2) then (b, value of member 1).
    auto [it, inserted] = slot.emplace(table[i].first, i);
    if (inserted) firsts.push_back(i);
    last[it->second] = i;
  }
  // No repeated key: the table is already in its final form.
  if (firsts.size() == table.size()) return;
  std::vector<std::pair<std::string, WizardValue>> merged;
  merged.reserve(firsts.size());
  for (size_t first : firsts) {
    // The key comes from the first occurrence and the value from the last; when both are the same
    // member, its two halves are moved separately.
    merged.emplace_back(std::move(table[first].first), std::move(table[last[first]].second));
  }
  table = std::move(merged);
}

// Converts a JSON value in place. Nesting may go as deep as the JSON reader
// allows, so frames stay small: no temporaries are held across the recursion.
bool decodeValue(const Value& v, WizardValue& out) {
  switch (v.kind) {
    case Kind::Null: out.kind = WizardValue::Kind::Null; return true;
    case Kind::Bool:
      out.kind = WizardValue::Kind::Bool;
      out.boolean = v.boolean;
      return true;
    case Kind::Number:
      out.kind = WizardValue::Kind::Number;
      out.number = v.AsDouble();
      // A non-finite number is the only case reported as failure, and decodeInitValue turns it
      // into an error.
      return std::isfinite(out.number);
    case Kind::String:
      out.kind = WizardValue::Kind::String;
      out.text = v.text;
      return true;
    case Kind::Array:
      out.kind = WizardValue::Kind::List;
      // Elements are sized first and decoded in place, so deep nesting creates no temporary per
      // level.
      out.list.resize(v.items.size());
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (!decodeValue(v.items[i], out.list[i])) return false;
      }
      return true;
    case Kind::Object:
      out.kind = WizardValue::Kind::Table;
      out.table.resize(v.members.size());
      for (size_t i = 0; i < v.members.size(); ++i) {
        // The key is set before its value decodes; if decoding fails, the partly filled table is
        // discarded by the caller.
        out.table[i].first = v.members[i].first;
        if (!decodeValue(v.members[i].second, out.table[i].second)) return false;
      }
      mergeRepeatedKeys(out.table);
      return true;
  }
  return true;
}

Status decodeInitValue(const Value& v, std::optional<WizardValue>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  WizardValue value;
  // The reader already refuses numbers beyond the range of a double.
  if (!decodeValue(v, value)) {
    // decodeValue returns false only for a non-finite number, which is why the message names the
    // double range.
    return Fail("cannot decode a number beyond the range of a double into field \"initValue\"");
  }
  out = std::move(value);
  return {};
}

Status decodeOption(const Value& v, WizardOption& option) {
  // Index 0 is "label" and any other index is "value", following the order of the key list.
  return json::DecodeObject(v, {"label", "value"}, true, [&](int index, const Value& member) {
    return index == 0 ? json::DecodeString(member, "label", option.Label)
                      : json::DecodeString(member, "value", option.Value);
  });
}

Status decodeItem(const Value& v, WizardItem& item) {
  // The array order fixes the case numbers below; adding a key means extending the array, the
  // initializer list and the switch together.
  static constexpr std::string_view keys[] = {
      "type", "field", "label",   "initValue", "options",     "required", "min",
      "max",  "len",   "pattern", "message",   "placeholder", "help",     "text"};
  return json::DecodeObject(v,
                            {keys[0], keys[1], keys[2], keys[3], keys[4], keys[5], keys[6], keys[7],
                             keys[8], keys[9], keys[10], keys[11], keys[12], keys[13]},
                            true, [&](int index, const Value& member) -> Status {
                              std::string_view key = keys[index];
                              switch (index) {
                                case 0: return json::DecodeString(member, key, item.Type);
                                case 1: return json::DecodeString(member, key, item.Field);
                                case 2: return json::DecodeString(member, key, item.Label);
                                case 3: return decodeInitValue(member, item.InitValue);
                                case 4: return decodeList(member, key, item.Options, decodeOption);
                                case 5: return json::DecodeBool(member, key, item.Required);
                                case 6: return decodeBound(member, key, item.Min);
                                case 7: return decodeBound(member, key, item.Max);
                                case 8: return decodeBound(member, key, item.Len);
                                case 9: return json::DecodeString(member, key, item.Pattern);
                                case 10: return json::DecodeString(member, key, item.Message);
                                case 11: return json::DecodeString(member, key, item.Placeholder);
                                case 12: return json::DecodeString(member, key, item.Help);
                                // Index 13, "text", is the only one left for the default branch.
                                default: return json::DecodeString(member, key, item.Text);
                              }
                            });
}

Status decodeStep(const Value& v, WizardStep& step) {
  return json::DecodeObject(v, {"stepTitle", "items"}, true,
                            [&](int index, const Value& member) -> Status {
                              if (index == 0) {
                                return json::DecodeString(member, "stepTitle", step.StepTitle);
                              }
                              return decodeList(member, "items", step.Items, decodeItem);
                            });
}

// The steps of either form: the document itself is the array of steps, or an
// object whose one key is "steps".
Result<std::vector<WizardStep>> decodeSteps(const Value& document) {
  std::vector<WizardStep> steps;
  // A top-level array is taken as the step list itself.
  if (document.kind == Kind::Array) {
    if (auto s = decodeList(document, "steps", steps, decodeStep); !s) {
      return Fail(s.error());
    }
    return steps;
  }
  // Otherwise the document must be an object whose only key is "steps"; "{}" leaves steps empty,
  // which validateWizardSteps rejects later.
  auto s = json::DecodeObject(document, {"steps"}, true, [&](int, const Value& member) {
    return decodeList(member, "steps", steps, decodeStep);
  });
  if (!s) return Fail(s.error());
  return steps;
}

// Only these four blanks are skipped, so a form feed or a byte-order mark fails the
// first-character check.
bool isLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Error WizardFileTooLarge(std::string_view path) {
  return Error("wizard file is too large: " + std::string(path));
}

Result<WizardForm> ParseWizardForm(std::string_view data) {
  // Rejected before any parsing; the tests show this gives "wizard form is larger than 1048576
  // bytes".
  if (data.size() > static_cast<size_t>(maxWizardFileSize)) {
    return Fail(TooLargeError("wizard form", static_cast<uint64_t>(maxWizardFileSize)));
  }
  size_t start = 0;
  while (start < data.size() && isLeadingBlank(data[start])) ++start;
  std::string_view rest = data.substr(start);
  // Catches both an empty string and blanks alone.
  if (rest.empty()) return Fail("wizard form is empty");
  // A scalar document such as null or "x" is refused before the JSON reader runs.
  if (rest[0] != '[' && rest[0] != '{') return Fail("wizard form must be a JSON object or array");

  // The reader skips the same leading blanks; given the whole text, its
  // positions count lines from the start of the file.
  size_t end = 0;
  // Only the first value is parsed; end receives the offset just past it, which the trailing check
  // resumes from.
  auto document = json::ParseFirst(data, &end);
  if (!document) return FailWrap("decode wizard form", document.error());
  auto steps = decodeSteps(*document);
  if (!steps) return FailWrap("decode wizard form", steps.error());

  // Trailing blanks pass; another complete JSON value is SecondValue, and anything else is
  // Garbage.
  json::TrailingCheck trailing = json::CheckTrailing(data, end);
  if (trailing.kind == json::Trailing::SecondValue) {
    return Fail("wizard form contains trailing data");
  }
  if (trailing.kind == json::Trailing::Garbage) {
    // Some garbage comes without an error from the checker, so a generic cause is supplied.
    Error cause = trailing.error ? *trailing.error : Error("invalid character after value");
    return FailWrap("decode wizard form trailing data", cause);
  }

  // Structural checks run last, so a decoding or trailing-text error is always reported ahead of a
  // count or item error.
  auto checked = validateWizardSteps(std::move(*steps));
  if (!checked) return Fail(checked.error());
  WizardForm form;
  form.Steps = std::move(*checked);
  return form;
}

Result<std::vector<WizardStep>> validateWizardSteps(std::vector<WizardStep> steps) {
  if (steps.empty()) return Fail("wizard form must contain at least one step");
  if (steps.size() > kMaxSteps) {
    return Fail("wizard form contains more than " + std::to_string(kMaxSteps) + " steps");
  }
  DeclaredFields declared;
  size_t total = 0;
  for (size_t s = 0; s < steps.size(); ++s) {
    const WizardStep& step = steps[s];
    // Step and item numbers in messages start at 1.
    std::string stepName = "wizard step " + std::to_string(s + 1);
    if (CharCount(step.StepTitle) > kMaxStepTitleChars)
      return Fail(stepName + " title is too long");
    if (step.Items.empty()) return Fail(stepName + " must contain at least one item");
    if (step.Items.size() > kMaxItemsPerStep) {
      return Fail(stepName + " contains more than " + std::to_string(kMaxItemsPerStep) + " items");
    }
    // The form total grows before this step's items are validated, but earlier steps' items are
    // already checked, so an item error in step 1 is reported ahead of step 2's counts.
    total += step.Items.size();
    if (total > kMaxItemsPerForm) {
      return Fail("wizard form contains more than " + std::to_string(kMaxItemsPerForm) + " items");
    }
    for (size_t i = 0; i < step.Items.size(); ++i) {
      // One DeclaredFields table is shared by all steps, so each item is checked against the
      // fields of every item before it in the form.
      if (auto st = validateWizardItem(declared, step.Items[i]); !st) {
        return FailWrap(stepName + " item " + std::to_string(i + 1), st.error());
      }
    }
  }
  return steps;
}

std::map<std::string, std::string> WizardForm::FieldIndex() const {
  std::map<std::string, std::string> index;
  for (const WizardStep& step : Steps) {
    for (const WizardItem& item : step.Items) {
      // Items without a field, such as tips, are left out; if a field repeats, the later item's
      // type is kept.
      if (!item.Field.empty()) index[item.Field] = item.Type;
    }
  }
  return index;
}

}  // namespace zpa

/*
 * Checks one wizard item record against the form rules and reports the first broken rule as a
 * failed Status. validateWizardItem is the entry point. It handles tips items on their own path.
 * For other types it checks the field name and records it in the caller's DeclaredFields map, then
 * checks texts, pattern, options and initial value in that order, stopping at the first failure.
 * That map is the only state shared between calls, so the caller sets its scope: one map for a
 * whole form makes a repeated name fail across steps. The min, max and len bounds are only judged
 * while an initial value is checked.
 */
#include "wizard/items.h"

#include <re2/re2.h>

#include <array>
#include <cmath>
#include <set>

#include "core/text.h"
#include "manifest/fields.h"

namespace zpa {

namespace {

// IsWizardItemType matches these case-sensitively, so "Text" is an unknown type.
constexpr std::array<std::string_view, 8> kItemTypes = {"text",   "password", "number", "radio",
                                                        "select", "checkbox", "switch", "tips"};

// Limits named Chars are compared with CharCount, so a label of 60 multi-byte characters still
// fits. Only kMaxOptionValueBytes is compared with the byte size.
constexpr size_t kMaxLabelChars = 60;
constexpr size_t kMaxHelpChars = 300;
constexpr size_t kMaxMessageChars = 200;
constexpr size_t kMaxPlaceholderChars = 120;
constexpr size_t kMaxTipsTextChars = 500;
constexpr size_t kMaxOptions = 64;
constexpr size_t kMaxOptionValueBytes = 128;
constexpr size_t kMaxOptionLabelChars = 60;
constexpr size_t kMaxPasswordChars = 128;
constexpr size_t kMaxTextChars = 4096;
// Both ends are inclusive and apply to number min, max and initValue alike.
constexpr int64_t kMinNumber = 0;
constexpr int64_t kMaxNumber = 1000000000;

// Valid UTF-8 without U+0000.
bool cleanText(std::string_view text) {
  return ValidUTF8(text) && text.find('\0') == std::string_view::npos;
}

// `field "name" <rest>`, the start of most item messages.
std::string fieldMessage(const WizardItem& item, std::string_view rest) {
  // For field "f" and rest "requires a label" this yields: field "f" requires a label. Quote adds
  // the quotes and escapes, as the tests show for "a\n".
  return "field " + Quote(item.Field) + " " + std::string(rest);
}

bool isChoiceType(std::string_view type) {
  return type == "radio" || type == "select" || type == "checkbox";
}

// Reads only field, initValue, text, help and message. Label, pattern, options, bounds and
// placeholder are ignored, and the item never enters DeclaredFields. initValue is tested only for
// presence, so any present value fails, even an empty string.
Status validateTips(const WizardItem& item) {
  if (!item.Field.empty()) return Fail("tips item cannot declare a field");
  if (item.InitValue) return Fail("tips item cannot declare an initValue");
  if (item.Text.empty()) return Fail("tips item requires a text value");
  if (CharCount(item.Text) > kMaxTipsTextChars) return Fail("tips text is too long");
  if (auto s = validateWizardOptionalText("help", item.Help, kMaxHelpChars); !s) return s;
  return validateWizardOptionalText("message", item.Message, kMaxMessageChars);
}

Status validateNumberValue(const WizardItem& item, const WizardValue& value) {
  if (value.kind != WizardValue::Kind::Number) {
    return Fail(fieldMessage(item, "initValue must be a number"));
  }
  // Every double in [-2^63, 2^63) that has no fraction converts exactly.
  double n = value.number;
  // The range test keeps the cast below defined: -2^63 is included and 2^63 excluded. So 1e19
  // fails here as "must be an integer" rather than as out of range, while 5.0 and 5e0 both pass as
  // 5.
  if (!std::isfinite(n) || n != std::trunc(n) || n < -9223372036854775808.0 ||
      n >= 9223372036854775808.0) {
    return Fail(fieldMessage(item, "initValue must be an integer"));
  }
  // Whole values then face the min/max rules. For example, 7 with min 10 gives "initValue is out
  // of range".
  return validateWizardNumericBounds(item, static_cast<int64_t>(n));
}

Status validateCheckboxValue(const WizardItem& item, const WizardValue& value) {
  if (value.kind != WizardValue::Kind::List) {
    return Fail(fieldMessage(item, "initValue must be an array"));
  }
  // Elements are numbered from 1 in messages. Repeats such as ["a","b","a"] are allowed, and min,
  // max and len are never consulted for checkbox values.
  for (size_t i = 0; i < value.list.size(); ++i) {
    const WizardValue& element = value.list[i];
    std::string number = std::to_string(i + 1);
    if (element.kind != WizardValue::Kind::String) {
      return Fail(fieldMessage(item, "initValue element " + number + " must be a string"));
    }
    if (!hasOptionValue(item.Options, element.text)) {
      return Fail(fieldMessage(item, "initValue element " + number + " is not an option"));
    }
  }
  return {};
}

// Shared by text, password, radio and select. The checks run in a fixed order: kind, characters,
// hard cap, min/max, len, then option membership. The first one that fails names the error.
Status validateTextValue(const WizardItem& item, const WizardValue& value) {
  if (value.kind != WizardValue::Kind::String) {
    return Fail(fieldMessage(item, "initValue must be a string"));
  }
  if (!cleanText(value.text)) {
    return Fail(fieldMessage(item, "initValue contains an invalid character"));
  }
  size_t length = CharCount(value.text);
  // Radio and select values also get the 4096-character text cap; only password uses 128.
  size_t limit = item.Type == "password" ? kMaxPasswordChars : kMaxTextChars;
  if (length > limit) return Fail(fieldMessage(item, "initValue is too long"));
  // The length counts characters, so "日本" has length 2 and matches len 2.
  if (auto s = validateWizardValueBounds(length, item); !s) return s;
  if (auto s = validateWizardLengthBounds(length, item); !s) return s;
  if ((item.Type == "radio" || item.Type == "select") &&
      !hasOptionValue(item.Options, value.text)) {
    return Fail(fieldMessage(item, "initValue " + Quote(value.text) + " is not an option"));
  }
  return {};
}

// A length compared with a bound that may be negative or beyond size_t.
bool lengthBelow(size_t length, int64_t bound) {
  // The sign test comes before the uint64 cast, so a bound of 0 or less never makes a length too
  // short. The largest int64, 9223372036854775807, converts exactly, so "ab" counts as shorter
  // than it.
  return bound > 0 && length < static_cast<uint64_t>(bound);
}
bool lengthAbove(size_t length, int64_t bound) {
  // A negative max makes every length too long. validateWizardValueBounds rejects negative bounds
  // before it calls this.
  return bound < 0 || length > static_cast<uint64_t>(bound);
}

}  // namespace

// A linear scan of the eight names with exact byte comparison.
bool IsWizardItemType(std::string_view type) {
  for (std::string_view t : kItemTypes) {
    if (t == type) return true;
  }
  return false;
}

// The name checks run before emplace, so a malformed or reserved name is never recorded. The
// duplicate test also runs before emplace, so the first item's type stays in the map.
Status validateWizardItem(DeclaredFields& declared, const WizardItem& item) {
  if (!IsWizardItemType(item.Type)) return Fail("unknown type " + Quote(item.Type));
  if (item.Type == "tips") return validateTips(item);

  if (item.Field.empty()) return Fail("type " + Quote(item.Type) + " requires a field name");
  if (!IsFieldName(item.Field)) {
    return Fail(fieldMessage(item, "must match ^[a-z][a-z0-9_]{0,63}$"));
  }
  if (IsReservedFieldName(item.Field)) return Fail(fieldMessage(item, "is reserved"));
  if (declared.contains(item.Field)) {
    return Fail(fieldMessage(item, "is declared more than once"));
  }
  // Recording happens here rather than at the end, so the name stays taken even if a later rule
  // fails. For example, port→number remains after a number item with no label is rejected.
  declared.emplace(item.Field, item.Type);

  if (item.Label.empty()) return Fail(fieldMessage(item, "requires a label"));
  if (CharCount(item.Label) > kMaxLabelChars) return Fail(fieldMessage(item, "label is too long"));
  if (auto s = validateWizardOptionalText("help", item.Help, kMaxHelpChars); !s) return s;
  if (auto s = validateWizardOptionalText("message", item.Message, kMaxMessageChars); !s) return s;
  if (auto s = validateWizardOptionalText("placeholder", item.Placeholder, kMaxPlaceholderChars);
      !s) {
    return s;
  }
  if (auto s = validateWizardPattern(item); !s) return s;
  if (auto s = validateWizardOptions(item); !s) return s;
  return validateWizardInitValue(item);
}

// An empty value counts as absent and passes. Messages carry only the name, with no field prefix:
// a 301-character help gives "help is too long".
Status validateWizardOptionalText(std::string_view name, std::string_view value, size_t limit) {
  if (value.empty()) return {};
  if (!cleanText(value)) return Fail(std::string(name) + " contains an invalid character");
  if (CharCount(value) > limit) return Fail(std::string(name) + " is too long");
  return {};
}

// Patterns are only compiled, never matched against initValue, so "^[a-z]+\d{2}$" with initValue
// "12" passes. Any non-empty pattern on a type other than text or password fails before compiling.
Status validateWizardPattern(const WizardItem& item) {
  if (item.Pattern.empty()) return {};
  if (item.Type != "text" && item.Type != "password") {
    return Fail(fieldMessage(item, "pattern is only valid for text and password"));
  }
  RE2::Options options;
  // With log_errors off, RE2 does not log parse errors itself; its error text is wrapped into the
  // returned Status instead.
  options.set_log_errors(false);
  RE2 re(item.Pattern, options);
  if (!re.ok()) {
    // RE2 syntax decides validity, so a back-reference such as (a)\1 is also reported invalid.
    return FailWrap(fieldMessage(item, "pattern is invalid"), Error(re.error()));
  }
  return {};
}

// Choice types need 1 to 64 options and other types need none. Each option, numbered from 1, needs
// a non-empty value of valid text, at most 128 bytes and unique within the item. Its label may be
// empty or repeated but is capped at 60 characters.
Status validateWizardOptions(const WizardItem& item) {
  bool choice = isChoiceType(item.Type);
  if (choice && item.Options.empty()) return Fail(fieldMessage(item, "requires options"));
  if (!choice && !item.Options.empty()) return Fail(fieldMessage(item, "cannot declare options"));
  if (item.Options.size() > kMaxOptions) {
    return Fail(
        fieldMessage(item, "contains more than " + std::to_string(kMaxOptions) + " options"));
  }
  // The views point into item.Options, which outlives the set.
  std::set<std::string_view> seen;
  for (size_t i = 0; i < item.Options.size(); ++i) {
    const WizardOption& option = item.Options[i];
    std::string number = std::to_string(i + 1);
    if (option.Value.empty())
      return Fail(fieldMessage(item, "option " + number + " requires a value"));
    if (!cleanText(option.Value)) {
      return Fail(fieldMessage(item, "option " + number + " contains an invalid character"));
    }
    // The limit counts bytes, so 43 characters of three bytes each make 129 bytes and fail.
    if (option.Value.size() > kMaxOptionValueBytes) {
      return Fail(fieldMessage(item, "option " + number + " value is too long"));
    }
    // insert sets .second to false when the value is already present. The message quotes the
    // value, not its position.
    if (!seen.insert(option.Value).second) {
      return Fail(fieldMessage(item, "option value " + Quote(option.Value) + " is duplicated"));
    }
    if (CharCount(option.Label) > kMaxOptionLabelChars) {
      return Fail(fieldMessage(item, "option " + number + " label is too long"));
    }
  }
  return {};
}

// Without an initValue nothing here runs, so contradictory bounds such as min 50, max 1, len 0 are
// accepted. Tips items never reach this point through validateWizardItem, and any type not matched
// below falls through to success.
Status validateWizardInitValue(const WizardItem& item) {
  if (!item.InitValue) return {};
  const WizardValue& value = *item.InitValue;
  if (item.Type == "number") return validateNumberValue(item, value);
  if (item.Type == "switch") {
    if (value.kind != WizardValue::Kind::Bool) {
      return Fail(fieldMessage(item, "initValue must be a boolean"));
    }
    return {};
  }
  if (item.Type == "checkbox") return validateCheckboxValue(item, value);
  if (item.Type == "text" || item.Type == "password" || item.Type == "radio" ||
      item.Type == "select") {
    return validateTextValue(item, value);
  }
  return {};
}

// Min and max must each lie in [0, 1000000000]; a missing one takes that end of the range. With
// initValue 7, min 10 and max 5, the result is "max is lower than min". With min 10 alone, low is
// 10 and high is 1000000000, giving "initValue is out of range".
Status validateWizardNumericBounds(const WizardItem& item, int64_t value) {
  auto inRange = [](int64_t n) { return n >= kMinNumber && n <= kMaxNumber; };
  if (item.Min && !inRange(*item.Min)) return Fail(fieldMessage(item, "min is out of range"));
  if (item.Max && !inRange(*item.Max)) return Fail(fieldMessage(item, "max is out of range"));
  int64_t low = item.Min.value_or(kMinNumber);
  int64_t high = item.Max.value_or(kMaxNumber);
  if (high < low) return Fail(fieldMessage(item, "max is lower than min"));
  if (value < low || value > high) return Fail(fieldMessage(item, "initValue is out of range"));
  return {};
}

// Min is checked before max, so "ab" with min 5 and max 1 reports "shorter than min". A max below
// min is not an error in itself here.
Status validateWizardValueBounds(size_t length, const WizardItem& item) {
  if (item.Min) {
    if (*item.Min < 0) return Fail(fieldMessage(item, "min is out of range"));
    if (lengthBelow(length, *item.Min)) {
      return Fail(fieldMessage(item, "initValue is shorter than min"));
    }
  }
  if (item.Max) {
    if (*item.Max < 0) return Fail(fieldMessage(item, "max is out of range"));
    if (lengthAbove(length, *item.Max)) {
      return Fail(fieldMessage(item, "initValue is longer than max"));
    }
  }
  return {};
}

// When present, len must be at least 1 and equal the character count exactly. It is checked
// separately from min and max.
Status validateWizardLengthBounds(size_t length, const WizardItem& item) {
  if (!item.Len) return {};
  if (*item.Len <= 0) return Fail(fieldMessage(item, "len must be at least 1"));
  if (length != static_cast<uint64_t>(*item.Len)) {
    return Fail(fieldMessage(item, "initValue length does not match len"));
  }
  return {};
}

// A linear scan with exact byte comparison, used for radio and select values and for each checkbox
// element.
bool hasOptionValue(const std::vector<WizardOption>& options, std::string_view value) {
  for (const WizardOption& option : options) {
    if (option.Value == value) return true;
  }
  return false;
}

}  // namespace zpa

// The wizard form document: records, the parser and the structural limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zpa {

// An initValue keeps the JSON kind of its value. Null only occurs inside a
// list or table: a null initValue itself is an absent one.
struct WizardValue {
  WizardValue() = default;  // see json::Value
  enum class Kind { Number, String, Bool, List, Table, Null } kind = Kind::String;
  double number = 0;
  std::string text;
  bool boolean = false;
  std::vector<WizardValue> list;
  std::vector<std::pair<std::string, WizardValue>> table;
};

struct WizardOption {
  std::string Label;
  std::string Value;
};

struct WizardItem {
  std::string Type;
  std::string Field;
  std::string Label;
  std::optional<WizardValue> InitValue;
  std::vector<WizardOption> Options;
  bool Required = false;
  std::optional<int64_t> Min;
  std::optional<int64_t> Max;
  std::optional<int64_t> Len;
  std::string Pattern;
  std::string Message;
  std::string Placeholder;
  std::string Help;
  std::string Text;
};

struct WizardStep {
  std::string StepTitle;
  std::vector<WizardItem> Items;
};

struct WizardForm {
  std::vector<WizardStep> Steps;
  // Field name to item type, for every item with a field.
  std::map<std::string, std::string> FieldIndex() const;
};

// The largest wizard form file, in a source and in a package, in bytes; a
// file of exactly this size is allowed.
inline constexpr int64_t maxWizardFileSize = 1048576;
// "wizard file is too large: %s", for a form file over maxWizardFileSize.
Error WizardFileTooLarge(std::string_view path);

Result<WizardForm> ParseWizardForm(std::string_view data);

// The structural limits of a form (steps, items, titles); each item is checked
// with validateWizardItem against one table of declared fields.
Result<std::vector<WizardStep>> validateWizardSteps(std::vector<WizardStep> steps);

}  // namespace zpa

// The wizard form document: records, the parser and the structural limits.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zpa {

// An initValue keeps the JSON kind of its value.
struct WizardValue {
  enum class Kind { Number, String, Bool, List, Table } kind = Kind::String;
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

Result<WizardForm> ParseWizardForm(std::string_view data);

}  // namespace zpa

// The rules of one wizard item: its type, field name, texts, pattern, options
// and initial value with its bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "wizard/form.h"

namespace zpa {

// Field name to item type, shared by all steps of one form.
using DeclaredFields = std::map<std::string, std::string>;

// The eight item types.
bool IsWizardItemType(std::string_view type);

// Checks one item. Once the field passes the name checks it is added to
// `declared`, even when a later rule of the item fails.
Status validateWizardItem(DeclaredFields& declared, const WizardItem& item);

Status validateWizardOptionalText(std::string_view name, std::string_view value, size_t limit);
Status validateWizardPattern(const WizardItem& item);
Status validateWizardOptions(const WizardItem& item);
Status validateWizardInitValue(const WizardItem& item);
Status validateWizardNumericBounds(const WizardItem& item, int64_t value);
Status validateWizardValueBounds(size_t length, const WizardItem& item);
Status validateWizardLengthBounds(size_t length, const WizardItem& item);
bool hasOptionValue(const std::vector<WizardOption>& options, std::string_view value);

}  // namespace zpa

// Field references (${field.<name>}), runtime variables, reserved names and
// the checks of native argument templates and environment bindings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "manifest/manifest.h"

namespace zpa {

// Whole-text matches of the field-name and environment-key patterns.
bool IsFieldName(std::string_view name);
bool IsEnvironmentKey(std::string_view name);
bool IsReservedFieldName(std::string_view name);
bool isReservedEnvironmentKey(std::string_view name);
bool isRuntimeEnvironmentKey(std::string_view name);

// The field name when the trimmed text is exactly one valid reference.
std::optional<std::string> wizardFieldName(std::string_view text);
Status validateFieldReference(std::string_view label, std::string_view value);
Status validateWizardEnvironment(std::string_view kind,
                                 const std::map<std::string, std::string>& env);
Status validateArgumentTemplate(size_t index, std::string_view argument);
Status validateArgumentFieldReferences(const std::optional<NativeSpec>& native);
std::vector<std::string> fieldNamesInArgument(std::string_view argument);
bool nativeArgumentsUseWizardFields(const std::optional<NativeSpec>& native);
Status rejectFieldReferencesInPaths(
    const std::vector<std::pair<std::string, std::string>>& labelsAndPaths);

}  // namespace zpa

// The check that a manifest's wizard forms exist, parse, and declare every
// field its bindings name with a bindable type.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "manifest/manifest.h"

namespace zpa {

// From a package path to the bytes of a wizard form file.
using WizardFileLoader = std::function<Result<std::string>(std::string_view packagePath)>;

Status ValidateWizardManifest(const Manifest& m, const WizardFileLoader& loader);
// Reads forms from a source directory (absolute path).
WizardFileLoader sourceWizardFile(std::string root);
bool IsBindType(std::string_view type);

}  // namespace zpa

// The check that a manifest's wizard forms exist, parse, and declare every
// field its bindings name with a bindable type.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "io/env.h"
#include "manifest/manifest.h"
#include "wizard/form.h"

namespace zpa {

// From a package path to the bytes of a wizard form file.
using WizardFileLoader = std::function<Result<std::string>(std::string_view packagePath)>;

Status ValidateWizardManifest(const Manifest& m, const WizardFileLoader& loader);
// Reads forms from a source directory (absolute path).
WizardFileLoader sourceWizardFile(Env& env, std::string root);
bool IsBindType(std::string_view type);

// Package path to parsed form, for the forms a manifest names.
using WizardForms = std::map<std::string, WizardForm>;

// Checks that every field the manifest binds or references is declared in
// the bound form (the install form, else the configuration form) with a
// bindable type, and that a bound preferred port is a number field.
Status validateWizardBindings(const WizardForms& forms, const Manifest& m);

}  // namespace zpa

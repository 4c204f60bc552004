/*
 * Checks that a manifest's wizard bindings use only fields one wizard form declares, with types
 * that can be bound. collectReferences gathers each referenced field name, from the preferred
 * port, the native and docker environment maps and the native arguments, together with the
 * manifest place that references it. validateWizardBindings looks each name up in the bound form's
 * field index. ValidateWizardManifest loads and parses the install and config forms through a
 * caller's loader before that check, and sourceWizardFile supplies a loader that reads forms under
 * a directory.
 */
#include "wizard/bindings.h"

#include "core/text.h"
#include "io/files.h"
#include "manifest/fields.h"
#include "manifest/paths.h"

namespace zpa {

namespace {

// Field name to the place in the manifest that references it.
using References = std::map<std::string, std::string>;

// Only values that are a field reference count; the place names the map, not the key.
void addEnvironment(References& refs, const std::optional<WizardEnvironmentSpec>& env,
                    const std::string& place) {
  if (!env) return;
  for (const auto& [key, value] : env->Env) {
    if (auto name = wizardFieldName(value)) refs[*name] = place;
  }
}

// Later writes replace earlier ones: native arguments beat the environment
// maps, which beat the preferred port.
References collectReferences(const Manifest& m) {
  // Ordered by field name, so when several fields are wrong the first by name is reported, with
  // the place of its last reference.
  References refs;
  const WizardBindings* bindings = m.Wizard && m.Wizard->Bindings ? &*m.Wizard->Bindings : nullptr;
  if (bindings && !bindings->PreferredPort.empty()) {
    if (auto name = wizardFieldName(bindings->PreferredPort)) {
      refs[*name] = "wizard.bindings.preferredPort";
    }
  }
  if (bindings) {
    addEnvironment(refs, bindings->Native, "wizard.bindings.native.env");
    addEnvironment(refs, bindings->Docker, "wizard.bindings.docker.env");
  }
  if (m.Native) {
    for (size_t i = 0; i < m.Native->Args.size(); ++i) {
      // One-based: Args[0] is reported as native.args[1].
      std::string place = "native.args[" + std::to_string(i + 1) + "]";
      for (const std::string& name : fieldNamesInArgument(m.Native->Args[i])) {
        refs[name] = place;
      }
    }
  }
  return refs;
}

}  // namespace

// Any other type in the bound form is refused as a binding target.
bool IsBindType(std::string_view type) {
  return type == "text" || type == "password" || type == "number" || type == "radio" ||
         type == "select" || type == "switch";
}

Status ValidateWizardManifest(const Manifest& m, const WizardFileLoader& loader) {
  if (!m.Wizard) return {};
  WizardForms forms;
  // Install before config; an empty path means that form is not used.
  for (const std::string& path : {m.Wizard->Install, m.Wizard->Config}) {
    if (path.empty()) continue;
    auto data = loader(path);
    // Loader errors pass through unchanged, so a loader's own missing-file text reaches the
    // caller.
    if (!data) return Fail(data.error());
    // Strictly greater, so a form of exactly maxWizardFileSize bytes is accepted.
    if (data->size() > static_cast<size_t>(maxWizardFileSize))
      return Fail(WizardFileTooLarge(path));
    auto form = ParseWizardForm(*data);
    if (!form) return FailWrap("wizard file " + path, form.error());
    forms.emplace(path, std::move(*form));
  }
  return validateWizardBindings(forms, m);
}

// Only one form's fields count: the install form when the manifest names one, otherwise the config
// form.
Status validateWizardBindings(const WizardForms& forms, const Manifest& m) {
  std::string boundPath;
  if (m.Wizard) boundPath = !m.Wizard->Install.empty() ? m.Wizard->Install : m.Wizard->Config;
  std::map<std::string, std::string> declared;
  // If that form is absent from forms, declared stays empty and the first reference fails as
  // undeclared.
  if (auto it = forms.find(boundPath); it != forms.end()) declared = it->second.FieldIndex();

  for (const auto& [name, place] : collectReferences(m)) {
    auto it = declared.find(name);
    if (it == declared.end()) {
      return Fail(place + " references wizard field " + Quote(name) +
                  ", which is not declared in " + boundPath);
    }
    if (!IsBindType(it->second)) {
      return Fail(place + " binds wizard field " + Quote(name) + " of type " + Quote(it->second) +
                  ", which cannot be bound");
    }
  }

  // The loop runs first, so an undeclared port field is reported as undeclared; a non-empty value
  // that is not a field reference skips the loop and ends here with an empty type.
  if (m.Wizard && m.Wizard->Bindings && !m.Wizard->Bindings->PreferredPort.empty()) {
    std::string type;
    if (auto name = wizardFieldName(m.Wizard->Bindings->PreferredPort)) {
      if (auto it = declared.find(*name); it != declared.end()) type = it->second;
    }
    if (type != "number") {
      return Fail("wizard.bindings.preferredPort must reference a number field, got " +
                  Quote(type));
    }
  }
  return {};
}

WizardFileLoader sourceWizardFile(Env& env, std::string root) {
  // env is captured by reference and must outlive the returned loader; root is moved into it.
  return [&env, root = std::move(root)](std::string_view packagePath) -> Result<std::string> {
    // The manifest rules already keep these paths inside the source; checking
    // again keeps the loader from leaving the root whoever calls it.
    auto clean = CleanPackagePath(packagePath);
    if (!clean) return Fail(clean.error());
    // One byte past the limit is enough for the caller to refuse the file.
    auto data = ReadFileLimited(env, JoinPath(root, *clean), maxWizardFileSize);
    if (!data) {
      // Not found becomes a message naming the package path as the caller gave it.
      if (data.error().IsNotFound())
        return Fail("wizard file is missing: " + std::string(packagePath));
      return Fail(data.error());
    }
    return data;
  };
}

}  // namespace zpa

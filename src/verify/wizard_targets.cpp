// What the manifest's wizard bindings feed: the port field and, for every
// bound field, a description for the host's form.
#include <optional>

#include "manifest/fields.h"
#include "verify/entries.h"

namespace zpa {

namespace {

// Null when the manifest has no wizard or no bindings, so each caller checks once.
const WizardBindings* bindingsOf(const Manifest& m) {
  if (!m.Wizard || !m.Wizard->Bindings) return nullptr;
  return &*m.Wizard->Bindings;
}

// Only values that are a field reference give a target, and try_emplace keeps a field's first
// target, so the port text and native entries win over later docker ones.
void addEnvironmentTargets(const std::optional<WizardEnvironmentSpec>& environment,
                           std::string_view description,
                           std::map<std::string, std::string>& targets) {
  if (!environment) return;
  for (const auto& [key, value] : environment->Env) {
    auto field = wizardFieldName(value);
    if (!field) continue;
    targets.try_emplace(*field, std::string(description) + key);
  }
}

}  // namespace

// Empty when there are no bindings or the preferred port is not a field reference.
std::string wizardPortField(const Manifest& m) {
  const WizardBindings* bindings = bindingsOf(m);
  if (!bindings) return "";
  return wizardFieldName(bindings->PreferredPort).value_or("");
}

std::map<std::string, std::string> wizardBindingTargets(const Manifest& m) {
  std::map<std::string, std::string> targets;
  const WizardBindings* bindings = bindingsOf(m);
  if (!bindings) return targets;
  // Added first, so the port text beats environment targets naming the same field.
  if (auto port = wizardFieldName(bindings->PreferredPort)) targets.emplace(*port, "服务访问端口");
  addEnvironmentTargets(bindings->Native, "原生进程环境变量 ", targets);
  addEnvironmentTargets(bindings->Docker, "容器环境变量 ", targets);
  return targets;
}

}  // namespace zpa

/*
 * Names which wizard files a manifest declares: none, install, config or install+config.
 */
#include "manifest/parse.h"

namespace zpa {

std::string WizardSummary(const Manifest& m) {
  if (!m.Wizard) return "none";
  if (!m.Wizard->Install.empty() && !m.Wizard->Config.empty()) return "install+config";
  if (!m.Wizard->Install.empty()) return "install";
  return "config";
}

}  // namespace zpa

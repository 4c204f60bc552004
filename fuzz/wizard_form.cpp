// Wizard form bytes through the parser and the structural limits.
#include <cstdlib>

#include "fuzz.h"
#include "wizard/form.h"

namespace zpa::fuzz {

void WizardForm(std::string_view data) {
  Result<zpa::WizardForm> form = ParseWizardForm(data);
  if (!form) {
    if (form.error().message().empty()) std::abort();
    return;
  }
  (void)form->FieldIndex();
}

}  // namespace zpa::fuzz

ZPA_FUZZ_TARGET(zpa::fuzz::WizardForm)

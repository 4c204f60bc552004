// Manifest bytes through decoding, normalisation and every rule; an accepted
// manifest must encode to text that parses again.
#include <cstdlib>

#include "fuzz.h"
#include "manifest/parse.h"

namespace zpa::fuzz {

void Manifest(std::string_view data) {
  Result<zpa::Manifest> m = ParseManifest(data);
  if (!m) {
    if (m.error().message().empty()) std::abort();
    return;
  }
  (void)WizardSummary(*m);
  (void)ApplyStoreDefaults(*m);
  if (!ParseManifest(EncodeManifest(*m))) std::abort();
}

}  // namespace zpa::fuzz

ZPA_FUZZ_TARGET(zpa::fuzz::Manifest)

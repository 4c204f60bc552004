// Bytes as a public key file handed to `catalog trust`: whatever key the
// file reader accepts and the policy takes must be written into a policy
// that the policy reader reads back with the same key and comment, so that
// no key file can leave a store whose policy no command can read.
#include <cstdlib>

#include "codec/signature_files.h"
#include "fuzz.h"
#include "trust/trust_policy.h"

namespace zpa::fuzz {

void TrustedKeyFile(std::string_view data) {
  if (data.size() > kKeyFileMax) return;
  auto key = ParsePublicKey(data, "k.pub");
  if (!key) return;
  TrustPolicy policy;
  if (!AddTrustedKey(policy, *key, {"*"})) return;
  policy.Pins["zorva.com.example.app"] = PinTo(*key);
  const std::string text = TrustPolicyText(policy);
  auto read = ParseTrustPolicy(text, "trust/policy.json");
  if (!read || read->Keys.size() != 1 || read->Keys[0].Key.Key != key->Key ||
      read->Keys[0].Key.Comment != key->Comment || read->Pins != policy.Pins ||
      TrustPolicyText(*read) != text) {
    std::abort();
  }
}

}  // namespace zpa::fuzz

ZPA_FUZZ_TARGET(zpa::fuzz::TrustedKeyFile)

// Bytes as a store's trust policy: the parser must return normally, and a
// policy it accepts must be written back to text it reads as the same
// policy, byte for byte.
#include <cstdlib>

#include "fuzz.h"
#include "trust/trust_policy.h"

namespace zpa::fuzz {

void TrustPolicyFile(std::string_view data) {
  if (data.size() > kPolicyFileMax) return;
  auto policy = ParseTrustPolicy(data, "trust/policy.json");
  if (!policy) return;
  const std::string text = TrustPolicyText(*policy);
  auto again = ParseTrustPolicy(text, "trust/policy.json");
  if (!again || TrustPolicyText(*again) != text) std::abort();
}

}  // namespace zpa::fuzz

ZPA_FUZZ_TARGET(zpa::fuzz::TrustPolicyFile)

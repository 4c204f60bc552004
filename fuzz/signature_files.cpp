// Bytes as a public key, signature and secret key file: each parser must
// return normally, and whatever one accepts must be written back to text it
// reads as the same fields.
#include <cstdlib>

#include "codec/signature_files.h"
#include "fuzz.h"

namespace zpa::fuzz {

void SignatureFiles(std::string_view data) {
  if (auto key = ParsePublicKey(data, "k.pub")) {
    auto again = ParsePublicKey(PublicKeyText(*key, "c"), "k.pub");
    if (!again || again->Id != key->Id || again->Key != key->Key) std::abort();
  }
  if (auto sig = ParseSignature(data, "s.minisig")) {
    auto again = ParseSignature(SignatureText(*sig), "s.minisig");
    if (!again || again->Algorithm != sig->Algorithm || again->Id != sig->Id ||
        again->Bytes != sig->Bytes || again->TrustedComment != sig->TrustedComment ||
        again->UntrustedComment != sig->UntrustedComment ||
        again->GlobalBytes != sig->GlobalBytes) {
      std::abort();
    }
  }
  if (auto key = ParseSecretKey(data, "k.key")) {
    auto again = ParseSecretKey(SecretKeyText(*key), "k.key");
    if (!again || again->Encrypted != key->Encrypted || again->Salt != key->Salt ||
        again->OpsLimit != key->OpsLimit || again->MemLimit != key->MemLimit ||
        again->Secret != key->Secret) {
      std::abort();
    }
  }
}

}  // namespace zpa::fuzz

ZPA_FUZZ_TARGET(zpa::fuzz::SignatureFiles)

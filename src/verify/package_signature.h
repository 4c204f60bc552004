// Signing a package and checking a package's signature. A package is
// verified in full before it is signed, in the same pass that digests it,
// so a broken package is never signed; a signed package is checked against
// the trusted keys and then verified as `validate` verifies it.
#pragma once

#include <string>
#include <vector>

#include "codec/signature_files.h"
#include "codec/signing.h"
#include "core/error.h"
#include "core/stream.h"
#include "io/env.h"
#include "verify/verify.h"

namespace zpa {

struct SignedPackage {
  VerifiedPackage Package;
  std::string SignaturePath;
  KeyId SignedBy{};
};

// Verifies the package at `packagePath`, then writes its signature by `key`
// to SignatureFilePath(packagePath), whole. The trusted comment names the
// time, the file, the package id, version and SHA-256.
Result<SignedPackage> SignPackage(Env& env, const std::string& packagePath, const SecretKey& key,
                                  const Progress& progress = {});

// Checks the signature at `signaturePath` (SignatureFilePath when empty)
// against the key of `keys` that made it, then verifies the package. A
// signature error comes before a package error. Both files may be links
// (the user names them), followed to regular files.
Result<SignedPackage> VerifySignedPackage(Env& env, const std::string& packagePath,
                                          const std::vector<PublicKey>& keys,
                                          std::string signaturePath, const Progress& progress = {});

}  // namespace zpa

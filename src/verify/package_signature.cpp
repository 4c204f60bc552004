#include "verify/package_signature.h"

#include <vector>

#include "codec/blake2b.h"
#include "codec/signature_io.h"
#include "io/files.h"

namespace zpa {

namespace {

// The BLAKE2b-512 of the whole file, read from its start.
Result<Blake2bDigest> digestWhole(const File& file) {
  Blake2b512 hash;
  std::vector<char> buf(1 << 20);
  int64_t offset = 0;
  for (;;) {
    auto n = file.ReadAt(buf.data(), buf.size(), offset);
    if (!n) return Fail(n.error());
    if (*n == 0) return hash.Finish();
    hash.Update(std::string_view(buf.data(), *n));
    offset += static_cast<int64_t>(*n);
  }
}

// A field of the trusted comment holds no tab, line end or other control
// byte; a file name that does is left out.
bool plainField(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return !text.empty();
}

std::string trustedComment(Env& env, const std::string& packagePath, const VerifiedPackage& pkg) {
  std::string text = "timestamp:" + std::to_string(static_cast<long long>(env.Now()));
  std::string file = BaseName(packagePath);
  if (plainField(file) && file.size() <= 1024) text += "\tfile:" + file;
  text += "\tid:" + pkg.ID + "\tversion:" + pkg.Version + "\tsha256:" + pkg.FileSHA256;
  return text;
}

}  // namespace

Result<SignedPackage> SignPackage(Env& env, const std::string& packagePath, const SecretKey& key,
                                  const Progress& progress) {
  auto file = OpenPackageFile(env, packagePath);
  if (!file) return Fail(file.error());
  SignedDigestSink sink;
  VerifyOptions options;
  options.digest = true;
  options.copy = &sink;
  options.progress = progress;
  auto pkg = VerifyFile(packagePath, *file, options);
  if (!pkg) return Fail(pkg.error());
  auto sig = SignDigest(key, sink.Finish(), trustedComment(env, packagePath, *pkg),
                        "signature from zpapack key " + KeyIdText(key.Id));
  if (!sig) return Fail(sig.error());
  SignedPackage out;
  out.SignaturePath = SignatureFilePath(packagePath);
  if (Status s = WriteSignatureFile(env, out.SignaturePath, *sig); !s) return Fail(s.error());
  out.Package = std::move(*pkg);
  out.SignedBy = key.Id;
  return out;
}

Result<SignedPackage> VerifySignedPackage(Env& env, const std::string& packagePath,
                                          const std::vector<PublicKey>& keys,
                                          std::string signaturePath, const Progress& progress) {
  if (signaturePath.empty()) signaturePath = SignatureFilePath(packagePath);
  // The signature the user names, or the one beside the package the user
  // names: either may be a link.
  auto sig = ReadSignatureFile(env, signaturePath, LastLink::Follow);
  if (!sig) return Fail(sig.error());
  auto key = SigningKey(keys, *sig, signaturePath);
  if (!key) return Fail(key.error());
  if (sig->Algorithm == SignatureAlgorithm::Legacy) {
    // Refused before the package is read: VerifyDigest says why.
    if (Status s = VerifyDigest(**key, *sig, {}, signaturePath); !s) return Fail(s.error());
  }

  auto file = OpenPackageFile(env, packagePath);
  if (!file) return Fail(file.error());
  SignedDigestSink sink;
  VerifyOptions options;
  options.copy = &sink;
  options.progress = progress;
  auto pkg = VerifyFile(packagePath, *file, options);
  if (!pkg) {
    // The pass stopped early: the signature is checked over the whole file
    // so that its error, when it has one, is the one reported.
    auto digest = digestWhole(*file);
    if (digest) {
      if (Status s = VerifyDigest(**key, *sig, *digest, signaturePath); !s) {
        return Fail(s.error());
      }
    }
    return Fail(pkg.error());
  }
  if (Status s = VerifyDigest(**key, *sig, sink.Finish(), signaturePath); !s) {
    return Fail(s.error());
  }
  SignedPackage out;
  out.Package = std::move(*pkg);
  out.SignaturePath = std::move(signaturePath);
  out.SignedBy = sig->Id;
  return out;
}

}  // namespace zpa

/*
 * Ed25519 signing and verifying in minisign's format, using libsodium. GenerateKey makes a key.
 * SealSecretKey packs the key id, the 64-byte secret key and a BLAKE2b checksum into a 104-byte
 * block, which it XORs with a scrypt stream when a passphrase is given. OpenSecretKey reverses
 * those steps and checks the checksum and the key's public half. SignDigest signs a file's 64-byte
 * digest and then signs that signature together with the trusted comment. VerifyDigest checks the
 * same two signatures in the same order. Every public call starts with ready(), and buffers that
 * held key material are wiped before they go.
 */
#include "codec/signing.h"

#include <sodium.h>

#include <cstring>

#include "core/text.h"

namespace zpa {

namespace {

// The layout is id at bytes 0..7, secret key at 8..71 and checksum at 72..103. Offsets 8 and 72
// are used throughout this file.
constexpr size_t kSecretPart = 104;  // key id (8) ‖ secret key (64) ‖ checksum (32)

Status ready() {
  // sodium_init returns a negative value only on failure. It may be called again after a first
  // success, so each entry point calls it.
  if (sodium_init() < 0) return Fail("libsodium could not be initialised");
  return {};
}

// BLAKE2b-256 of "Ed" ‖ key id ‖ secret key: what a key file's checksum holds.
std::array<uint8_t, 32> checksum(const KeyId& id, const std::array<uint8_t, 64>& key) {
  // The hash input is 2 + 8 + 64 = 74 bytes, wiped after hashing because it holds the secret key.
  uint8_t input[2 + 8 + 64];
  std::memcpy(input, kEd25519Tag.data(), 2);
  std::memcpy(input + 2, id.data(), 8);
  std::memcpy(input + 10, key.data(), 64);
  std::array<uint8_t, 32> out;
  crypto_generichash(out.data(), out.size(), input, sizeof input, nullptr, 0);
  sodium_memzero(input, sizeof input);
  return out;
}

// XORs `part` with scrypt of the passphrase and the file's salt and limits.
Status applyKdf(uint8_t* part, std::string_view passphrase, const std::array<uint8_t, 32>& salt,
                KdfLimits limits, std::string_view name) {
  // The limits are checked before scrypt runs, because MemLimit is what scrypt allocates. At most
  // 2 × 1 GiB = 2048 MiB is allowed, and the message shows MemLimit >> 20, which is 2048.
  if (limits.OpsLimit > kMostKdfLimits.OpsLimit || limits.MemLimit > kMostKdfLimits.MemLimit) {
    return Fail(std::string(name) + ": the key derivation asks for more than " +
                std::to_string(kMostKdfLimits.MemLimit >> 20) + " MiB of memory or " +
                std::to_string(kMostKdfLimits.OpsLimit) + " operations");
  }
  uint8_t stream[kSecretPart];
  if (crypto_pwhash_scryptsalsa208sha256(stream, sizeof stream, passphrase.data(),
                                         passphrase.size(), salt.data(), limits.OpsLimit,
                                         limits.MemLimit) != 0) {
    sodium_memzero(stream, sizeof stream);
    return Fail(std::string(name) + ": the key derivation (scrypt) failed: out of memory?");
  }
  // XOR is its own inverse, so the same call encrypts in SealSecretKey and decrypts in
  // OpenSecretKey when given the same passphrase, salt and limits.
  for (size_t i = 0; i < kSecretPart; ++i) part[i] ^= stream[i];
  sodium_memzero(stream, sizeof stream);
  return {};
}

// ORs every byte without stopping early, so the time taken does not depend on where the first
// non-zero byte is.
bool allZero(const uint8_t* p, size_t n) {
  uint8_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= p[i];
  return any == 0;
}

}  // namespace

// The source's key bytes are wiped after the copy, so a moved-from SecretKey holds no secret.
SecretKey::SecretKey(SecretKey&& other) noexcept : Id(other.Id), Key(other.Key) {
  sodium_memzero(other.Key.data(), other.Key.size());
}

SecretKey::~SecretKey() { sodium_memzero(Key.data(), Key.size()); }

PublicKey SecretKey::Public() const {
  PublicKey out;
  out.Id = Id;
  // libsodium's 64-byte secret key is seed ‖ public key, so bytes 32..63 are the public key.
  std::memcpy(out.Key.data(), Key.data() + 32, 32);
  return out;
}

Result<SecretKey> GenerateKey(Env& env) {
  if (auto ok = ready(); !ok) return Fail(ok.error());
  SecretKey key;
  // The key id is 8 random bytes, separate from the key itself.
  env.RandomBytes(key.Id.data(), key.Id.size());
  uint8_t seed[crypto_sign_SEEDBYTES];
  env.RandomBytes(seed, sizeof seed);
  uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  // pk is not used afterwards: the same public key is also stored in the second half of key.Key.
  crypto_sign_seed_keypair(pk, key.Key.data(), seed);
  sodium_memzero(seed, sizeof seed);
  return key;
}

Result<SecretKeyFile> SealSecretKey(Env& env, const SecretKey& key,
                                    const std::optional<std::string_view>& passphrase,
                                    KdfLimits limits, std::string_view comment) {
  if (auto ok = ready(); !ok) return Fail(ok.error());
  SecretKeyFile file;
  file.UntrustedComment = std::string(comment);
  std::memcpy(file.Secret.data(), key.Id.data(), 8);
  std::memcpy(file.Secret.data() + 8, key.Key.data(), 64);
  // The checksum is always written. Leaving it zero, as minisign does for unencrypted keys, only
  // happens in files this code did not write.
  auto sum = checksum(key.Id, key.Key);
  std::memcpy(file.Secret.data() + 72, sum.data(), 32);
  if (passphrase) {
    file.Encrypted = true;
    // A new salt is drawn for each sealing. The salt and limits are stored in the file so
    // OpenSecretKey can reproduce the same scrypt stream.
    env.RandomBytes(file.Salt.data(), file.Salt.size());
    file.OpsLimit = limits.OpsLimit;
    file.MemLimit = limits.MemLimit;
    auto ok = applyKdf(file.Secret.data(), *passphrase, file.Salt, limits, "new secret key");
    if (!ok) return Fail(ok.error());
  }
  return file;
}

Result<SecretKey> OpenSecretKey(const SecretKeyFile& file, std::string_view passphrase,
                                std::string_view name) {
  if (auto ok = ready(); !ok) return Fail(ok.error());
  uint8_t part[kSecretPart];
  // The work is done in a local copy, so `file` is never decrypted in place.
  std::memcpy(part, file.Secret.data(), kSecretPart);
  if (file.Encrypted) {
    auto ok = applyKdf(part, passphrase, file.Salt, {file.OpsLimit, file.MemLimit}, name);
    if (!ok) {
      sodium_memzero(part, sizeof part);
      return Fail(ok.error());
    }
  }
  SecretKey key;
  std::memcpy(key.Id.data(), part, 8);
  std::memcpy(key.Key.data(), part + 8, 64);
  auto sum = checksum(key.Id, key.Key);
  // minisign leaves the checksum of an unencrypted key all zeros.
  bool unchecked = !file.Encrypted && allZero(part + 72, 32);
  // Compared with sodium_memcmp, whose time does not depend on where the bytes differ.
  bool matches = sodium_memcmp(sum.data(), part + 72, 32) == 0;
  sodium_memzero(part, sizeof part);
  // If `matches` is false and the file is encrypted, the error is reported as WrongPassphrase. If
  // it is unencrypted, the error has kind None, because the bytes themselves are damaged.
  if (!unchecked && !matches) {
    return Fail(Error(
        std::string(name) + ": checksum mismatch" + (file.Encrypted ? " (wrong passphrase?)" : ""),
        file.Encrypted ? ErrorKind::WrongPassphrase : ErrorKind::None));
  }
  // The public half stored in the key must be the one its seed gives.
  uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  // crypto_sign_ed25519_sk_to_pk copies bytes 32..63, while crypto_sign_seed_keypair recomputes
  // the public key from the seed in bytes 0..31. A mismatch means the two halves disagree. For a
  // file whose checksum is skipped, this is the only check on the 64 key bytes.
  crypto_sign_ed25519_sk_to_pk(pk, key.Key.data());
  uint8_t derivedPk[crypto_sign_PUBLICKEYBYTES];
  uint8_t derivedSk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(derivedPk, derivedSk, key.Key.data());
  sodium_memzero(derivedSk, sizeof derivedSk);
  if (std::memcmp(pk, derivedPk, sizeof pk) != 0) {
    return Fail(std::string(name) + ": the public key it holds is not its secret key's");
  }
  return key;
}

Result<Signature> SignDigest(const SecretKey& key, const Blake2bDigest& digest,
                             std::string trustedComment, std::string untrustedComment) {
  if (auto ok = ready(); !ok) return Fail(ok.error());
  Signature sig;
  sig.Algorithm = SignatureAlgorithm::Prehashed;
  sig.Id = key.Id;
  sig.UntrustedComment = std::move(untrustedComment);
  sig.TrustedComment = std::move(trustedComment);
  // The "ED" (prehashed) scheme signs the 64-byte BLAKE2b digest, not the file's bytes.
  crypto_sign_detached(sig.Bytes.data(), nullptr, digest.data(), digest.size(), key.Key.data());
  // The global signature covers the 64 signature bytes followed by the trusted comment, so the
  // comment cannot be changed or moved to another signature without detection.
  std::string global(reinterpret_cast<const char*>(sig.Bytes.data()), sig.Bytes.size());
  global += sig.TrustedComment;
  crypto_sign_detached(sig.GlobalBytes.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       key.Key.data());
  return sig;
}

// Returns the first key whose id matches. The pointer refers into `keys` and stays valid only
// while that vector is unchanged.
Result<const PublicKey*> SigningKey(const std::vector<PublicKey>& keys, const Signature& sig,
                                    std::string_view name) {
  for (const PublicKey& key : keys) {
    if (key.Id == sig.Id) return &key;
  }
  return Fail(Error(
      std::string(name) + ": made by key " + KeyIdText(sig.Id) + ", which is not a trusted key",
      ErrorKind::UnknownKey));
}

Status VerifyDigest(const PublicKey& key, const Signature& sig, const Blake2bDigest& digest,
                    std::string_view name) {
  if (auto ok = ready(); !ok) return Fail(ok.error());
  std::string where(name);
  // The id is checked first, so a signature from another key fails as UnknownKey rather than
  // BadSignature.
  if (sig.Id != key.Id) {
    return Fail(
        Error(where + ": made by key " + KeyIdText(sig.Id) + ", not by key " + KeyIdText(key.Id),
              ErrorKind::UnknownKey));
  }
  // Checked before any cryptography runs, so a legacy signature is refused even if it would
  // verify.
  if (sig.Algorithm == SignatureAlgorithm::Legacy) {
    return Fail(Error(where + ": a legacy signature (" + Quote(kEd25519Tag) +
                          ", over the whole file), which zpapack does not check; re-sign with "
                          "zpapack sign or a current minisign",
                      ErrorKind::BadSignature));
  }
  // The file's signature is checked before the global signature. A changed file and a changed
  // trusted comment therefore give different messages.
  if (crypto_sign_verify_detached(sig.Bytes.data(), digest.data(), digest.size(), key.Key.data()) !=
      0) {
    return Fail(Error(where + ": the signature does not match the file", ErrorKind::BadSignature));
  }
  std::string global(reinterpret_cast<const char*>(sig.Bytes.data()), sig.Bytes.size());
  global += sig.TrustedComment;
  if (crypto_sign_verify_detached(sig.GlobalBytes.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.Key.data()) != 0) {
    return Fail(
        Error(where + ": the trusted comment's signature does not match", ErrorKind::BadSignature));
  }
  return {};
}

}  // namespace zpa

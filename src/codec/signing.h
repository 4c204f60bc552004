// Ed25519 keys and signatures in minisign's format, with libsodium: key
// generation, sealing and opening a secret key file (scrypt, BLAKE2b
// checksum), signing a file's BLAKE2b-512 digest ("ED", prehashed) and
// verifying a signature and its trusted comment. Files are hashed as
// streams by the caller (codec/blake2b), never held whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/blake2b.h"
#include "codec/signature_files.h"
#include "core/error.h"
#include "io/env.h"

namespace zpa {

// scrypt's cost, as stored in a secret key file.
struct KdfLimits {
  uint64_t OpsLimit = 0;
  uint64_t MemLimit = 0;
};
// minisign's own (N = 2^20, r = 8, p = 1: 1 GiB of memory), for new keys.
inline constexpr KdfLimits kDefaultKdfLimits{33554432, 1073741824};
// A key file asking for more is refused rather than run: its memory limit
// is what the key derivation allocates.
inline constexpr KdfLimits kMostKdfLimits{4 * kDefaultKdfLimits.OpsLimit,
                                          2 * kDefaultKdfLimits.MemLimit};

// An opened secret key: its id and the Ed25519 secret key (seed ‖ public
// key). Wiped when it goes; never copied.
class SecretKey {
 public:
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&&) = delete;
  ~SecretKey();

  KeyId Id{};
  std::array<uint8_t, 64> Key{};

  PublicKey Public() const;
};

// A new key pair and key id, from env.RandomBytes.
Result<SecretKey> GenerateKey(Env& env);

// The key file of `key`: encrypted with scrypt of `passphrase` (salt from
// env.RandomBytes) under `limits`, or unencrypted when it is nullopt.
Result<SecretKeyFile> SealSecretKey(Env& env, const SecretKey& key,
                                    const std::optional<std::string_view>& passphrase,
                                    KdfLimits limits, std::string_view comment);

// The key in `file` (named `name` in messages); `passphrase` is used only
// when the file is encrypted. A wrong passphrase fails with kind
// WrongPassphrase ("checksum mismatch").
Result<SecretKey> OpenSecretKey(const SecretKeyFile& file, std::string_view passphrase,
                                std::string_view name);

// A prehashed signature of the file whose BLAKE2b-512 is `digest`, with
// its global signature over the trusted comment. The comments must be
// single printable lines within their limits (the caller makes them).
Result<Signature> SignDigest(const SecretKey& key, const Blake2bDigest& digest,
                             std::string trustedComment, std::string untrustedComment);

// The key of `keys` that made `sig`, by key id; none fails with kind
// UnknownKey, naming the signature's key id.
Result<const PublicKey*> SigningKey(const std::vector<PublicKey>& keys, const Signature& sig,
                                    std::string_view name);

// Checks, in order, the key id, the signature of `digest` and the global
// signature over the signature and the trusted comment; a failure is of
// kind BadSignature. A legacy ("Ed") signature is refused: checking it
// needs the whole file in memory, and a file is only ever streamed here.
Status VerifyDigest(const PublicKey& key, const Signature& sig, const Blake2bDigest& digest,
                    std::string_view name);

}  // namespace zpa

// The three text files of minisign's signature format: a public key, a
// secret key and a signature. Parsing is bounded (every line and every file
// has a most length) and every error names the file and what is wrong with
// it; writing gives the exact bytes minisign writes. No cryptography here:
// codec/signing does that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zpa {

using KeyId = std::array<uint8_t, 8>;
using PublicKeyBytes = std::array<uint8_t, 32>;
using SignatureBytes = std::array<uint8_t, 64>;

// The most bytes of the text after "untrusted comment: " and after
// "trusted comment: ".
inline constexpr size_t kUntrustedCommentMax = 1024;
inline constexpr size_t kTrustedCommentMax = 8192;
// The most bytes of each file: the longest comments, the base64 lines and
// their line ends fit with room to spare.
inline constexpr size_t kKeyFileMax = 4096;
inline constexpr size_t kSignatureFileMax = 16384;

// A signature file is named after the file it signs, with this suffix.
inline constexpr std::string_view kSignatureSuffix = ".minisig";
// The signature file of the file `path`: "<path>.minisig".
std::string SignatureFilePath(std::string_view path);
// The file the signature file `path` signs: `path` without the suffix;
// nothing when it does not end with it.
std::optional<std::string_view> SignedFilePath(std::string_view path);

// The two-byte tags at the start of each file's base64 part, and of the
// key derivation and checksum fields of a secret key's.
inline constexpr std::string_view kEd25519Tag = "Ed";    // a key; a legacy signature
inline constexpr std::string_view kPrehashedTag = "ED";  // a signature of the BLAKE2b-512
inline constexpr std::string_view kScryptTag = "Sc";     // an encrypted secret key
inline constexpr std::string_view kNoKdfTag{"\0\0", 2};  // an unencrypted one
inline constexpr std::string_view kBlake2bTag = "B2";    // a secret key's checksum

// Whether a comment may be shown to people as it is: UTF-8 without control
// characters but the tab. Every comment read from a file or written into a
// store's files is held to it, so what one writes the other reads back.
bool PrintableComment(std::string_view text);

// The key id as minisign shows it: the 8 bytes read as a little-endian
// 64-bit number, in 16 upper-case hexadecimal digits.
std::string KeyIdText(const KeyId& id);
// The key id as KeyIdText writes it (16 hexadecimal digits, either case);
// nothing for any other text.
std::optional<KeyId> ParseKeyIdText(std::string_view text);

struct PublicKey {
  KeyId Id{};
  PublicKeyBytes Key{};
  std::string Comment;  // its file's untrusted comment, when read from a file
};

// `text` is the whole file; `name` is how messages call it (its path).
Result<PublicKey> ParsePublicKey(std::string_view text, std::string_view name);
// The key's base64 line alone, as the second line of its file holds it, and
// its decoding (`name` is how messages call where it came from).
std::string PublicKeyLine(const PublicKey& key);
Result<PublicKey> ParsePublicKeyLine(std::string_view line, std::string_view name);
// "untrusted comment: <comment>\n<base64>\n". The comment must fit
// kUntrustedCommentMax and hold no line end (the caller makes it).
std::string PublicKeyText(const PublicKey& key, std::string_view comment);

enum class SignatureAlgorithm {
  Prehashed,  // kPrehashedTag: Ed25519 over the BLAKE2b-512 of the file
  Legacy,     // kEd25519Tag: Ed25519 over the whole file
};

struct Signature {
  SignatureAlgorithm Algorithm = SignatureAlgorithm::Prehashed;
  KeyId Id{};
  SignatureBytes Bytes{};
  std::string UntrustedComment;
  // The text after "trusted comment: ", which the global signature covers.
  std::string TrustedComment;
  SignatureBytes GlobalBytes{};
};

Result<Signature> ParseSignature(std::string_view text, std::string_view name);
std::string SignatureText(const Signature& sig);

// A secret key file's fields. Secret holds the 104 bytes key id ‖ Ed25519
// secret key (seed ‖ public key) ‖ checksum, XORed with the scrypt stream
// of the passphrase when Encrypted. Its bytes are wiped when it goes.
struct SecretKeyFile {
  SecretKeyFile() = default;
  SecretKeyFile(const SecretKeyFile&) = delete;
  SecretKeyFile& operator=(const SecretKeyFile&) = delete;
  SecretKeyFile(SecretKeyFile&& other) noexcept;
  SecretKeyFile& operator=(SecretKeyFile&&) = delete;
  ~SecretKeyFile();

  bool Encrypted = false;
  std::array<uint8_t, 32> Salt{};
  uint64_t OpsLimit = 0;
  uint64_t MemLimit = 0;
  std::array<uint8_t, 104> Secret{};
  std::string UntrustedComment;
};

Result<SecretKeyFile> ParseSecretKey(std::string_view text, std::string_view name);
// Whether `text` holds a secret key: it parses as a secret key file, or any
// line of it holds base64 that decodes to a secret key's first bytes
// (encrypted or not), alone or below other lines, with spaces or a CR around
// it, at any offset. Meant for small files: a store's snapshot looks at
// those of at most kKeyFileMax bytes, as a key file is.
bool LooksLikeSecretKey(std::string_view text);
// The file's text. It holds the secret part as it is: the caller wipes the
// string (sodium_memzero) once written.
std::string SecretKeyText(const SecretKeyFile& key);

}  // namespace zpa

#include "codec/signature_files.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "core/text.h"

namespace zpa {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;
constexpr size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 104;

// The file's lines: split at "\n", a "\r" before it dropped, one final line
// end optional. Fails when the count is not `want`.
Result<std::vector<std::string_view>> splitLines(std::string_view text, std::string_view name,
                                                 size_t want, std::string_view what) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lines.size() > want) break;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (lines.size() != want) {
    const bool over = lines.size() > want;
    return Fail(std::string(name) + ": " + (over ? "more than " : "") +
                std::to_string(over ? want : lines.size()) + " lines, " + std::string(what) +
                " has " + std::to_string(want));
  }
  return lines;
}


// The text after `prefix` on line `number`, at most `max` printable bytes.
Result<std::string> comment(std::string_view line, std::string_view name, int number,
                            std::string_view prefix, size_t max) {
  std::string where = std::string(name) + ": line " + std::to_string(number);
  if (!line.starts_with(prefix)) {
    return Fail(where + " does not begin with " + Quote(prefix));
  }
  line.remove_prefix(prefix.size());
  if (line.size() > max) {
    return Fail(where + ": the comment is longer than " + std::to_string(max) + " bytes");
  }
  if (!PrintableComment(line)) {
    // An untrusted comment is outside the signature: editing it harms nothing.
    return Fail(where + ": the comment " +
                (ValidUTF8(line) ? "holds a control character" : "is not UTF-8") +
                (prefix == kUntrustedPrefix ? "; edit the comment on that line" : ""));
  }
  return std::string(line);
}

// Decodes line `number`, which must be the base64 of exactly `want` bytes.
Result<std::vector<uint8_t>> base64(std::string_view line, std::string_view name, int number,
                                    size_t want, std::string_view what) {
  std::string where = std::string(name) + ": line " + std::to_string(number);
  std::vector<uint8_t> out(line.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  if (line.empty() ||
      sodium_base642bin(out.data(), out.size(), line.data(), line.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != line.data() + line.size()) {
    return Fail(where + " is not base64");
  }
  if (length != want) {
    return Fail(where + " holds " + std::to_string(length) + " bytes, " + std::string(what) +
                " holds " + std::to_string(want));
  }
  out.resize(length);
  return out;
}

std::string algorithmError(std::string_view name, const uint8_t* bytes, std::string_view want) {
  return std::string(name) + ": algorithm " +
         Quote(std::string_view(reinterpret_cast<const char*>(bytes), 2)) + " is not " +
         std::string(want);
}

std::string toBase64(const uint8_t* bytes, size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

uint64_t readU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void writeU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The key in base64 line `number` of `name`.
Result<PublicKey> publicKeyAt(std::string_view line, std::string_view name, int number) {
  auto bytes = base64(line, name, number, kPublicKeyBytes, "a public key");
  if (!bytes) return Fail(bytes.error());
  const uint8_t* p = bytes->data();
  if (std::memcmp(p, "Ed", 2) != 0) return Fail(algorithmError(name, p, "Ed25519 (\"Ed\")"));
  PublicKey key;
  std::memcpy(key.Id.data(), p + 2, 8);
  std::memcpy(key.Key.data(), p + 10, 32);
  return key;
}

}  // namespace

bool PrintableComment(std::string_view text) {
  if (!ValidUTF8(text)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    // U+0080 to U+009F, the second set of control characters, is C2 80-9F.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      return false;
    }
  }
  return true;
}

std::string KeyIdText(const KeyId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += kDigits[id[i] >> 4];
    out += kDigits[id[i] & 15];
  }
  return out;
}

Result<PublicKey> ParsePublicKey(std::string_view text, std::string_view name) {
  auto lines = splitLines(text, name, 2, "a public key file");
  if (!lines) return Fail(lines.error());
  auto note = comment((*lines)[0], name, 1, kUntrustedPrefix, kUntrustedCommentMax);
  if (!note) return Fail(note.error());
  auto key = publicKeyAt((*lines)[1], name, 2);
  if (!key) return Fail(key.error());
  key->Comment = std::move(*note);
  return key;
}

Result<PublicKey> ParsePublicKeyLine(std::string_view line, std::string_view name) {
  return publicKeyAt(line, name, 1);
}

std::string PublicKeyLine(const PublicKey& key) {
  uint8_t bytes[kPublicKeyBytes];
  std::memcpy(bytes, "Ed", 2);
  std::memcpy(bytes + 2, key.Id.data(), 8);
  std::memcpy(bytes + 10, key.Key.data(), 32);
  return toBase64(bytes, sizeof bytes);
}

std::string PublicKeyText(const PublicKey& key, std::string_view note) {
  return std::string(kUntrustedPrefix) + std::string(note) + "\n" + PublicKeyLine(key) + "\n";
}

Result<Signature> ParseSignature(std::string_view text, std::string_view name) {
  auto lines = splitLines(text, name, 4, "a signature file");
  if (!lines) return Fail(lines.error());
  Signature sig;
  auto note = comment((*lines)[0], name, 1, kUntrustedPrefix, kUntrustedCommentMax);
  if (!note) return Fail(note.error());
  sig.UntrustedComment = std::move(*note);
  auto bytes = base64((*lines)[1], name, 2, kSignatureBytes, "a signature");
  if (!bytes) return Fail(bytes.error());
  const uint8_t* p = bytes->data();
  if (std::memcmp(p, "ED", 2) == 0) {
    sig.Algorithm = SignatureAlgorithm::Prehashed;
  } else if (std::memcmp(p, "Ed", 2) == 0) {
    sig.Algorithm = SignatureAlgorithm::Legacy;
  } else {
    return Fail(algorithmError(name, p, "Ed25519 (\"ED\" or \"Ed\")"));
  }
  std::memcpy(sig.Id.data(), p + 2, 8);
  std::memcpy(sig.Bytes.data(), p + 10, 64);
  auto trusted = comment((*lines)[2], name, 3, kTrustedPrefix, kTrustedCommentMax);
  if (!trusted) return Fail(trusted.error());
  sig.TrustedComment = std::move(*trusted);
  auto global = base64((*lines)[3], name, 4, 64, "a global signature");
  if (!global) return Fail(global.error());
  std::memcpy(sig.GlobalBytes.data(), global->data(), 64);
  return sig;
}

std::string SignatureText(const Signature& sig) {
  uint8_t bytes[kSignatureBytes];
  std::memcpy(bytes, sig.Algorithm == SignatureAlgorithm::Prehashed ? "ED" : "Ed", 2);
  std::memcpy(bytes + 2, sig.Id.data(), 8);
  std::memcpy(bytes + 10, sig.Bytes.data(), 64);
  return std::string(kUntrustedPrefix) + sig.UntrustedComment + "\n" +
         toBase64(bytes, sizeof bytes) + "\n" + std::string(kTrustedPrefix) +
         sig.TrustedComment + "\n" + toBase64(sig.GlobalBytes.data(), 64) + "\n";
}

SecretKeyFile::SecretKeyFile(SecretKeyFile&& other) noexcept
    : Encrypted(other.Encrypted),
      Salt(other.Salt),
      OpsLimit(other.OpsLimit),
      MemLimit(other.MemLimit),
      Secret(other.Secret),
      UntrustedComment(std::move(other.UntrustedComment)) {
  sodium_memzero(other.Secret.data(), other.Secret.size());
}

SecretKeyFile::~SecretKeyFile() { sodium_memzero(Secret.data(), Secret.size()); }

Result<SecretKeyFile> ParseSecretKey(std::string_view text, std::string_view name) {
  auto lines = splitLines(text, name, 2, "a secret key file");
  if (!lines) return Fail(lines.error());
  SecretKeyFile key;
  auto note = comment((*lines)[0], name, 1, kUntrustedPrefix, kUntrustedCommentMax);
  if (!note) return Fail(note.error());
  key.UntrustedComment = std::move(*note);
  auto bytes = base64((*lines)[1], name, 2, kSecretKeyBytes, "a secret key");
  if (!bytes) return Fail(bytes.error());
  const uint8_t* p = bytes->data();
  Status status;
  if (std::memcmp(p, "Ed", 2) != 0) {
    status = Fail(algorithmError(name, p, "Ed25519 (\"Ed\")"));
  } else if (std::memcmp(p + 2, "Sc", 2) == 0) {
    key.Encrypted = true;
  } else if (p[2] != 0 || p[3] != 0) {
    status = Fail(std::string(name) + ": key derivation " +
                  Quote(std::string_view(reinterpret_cast<const char*>(p + 2), 2)) +
                  " is neither scrypt (\"Sc\") nor none");
  }
  if (status && std::memcmp(p + 4, "B2", 2) != 0) {
    status = Fail(std::string(name) + ": checksum " +
                  Quote(std::string_view(reinterpret_cast<const char*>(p + 4), 2)) +
                  " is not BLAKE2b (\"B2\")");
  }
  if (status) {
    std::memcpy(key.Salt.data(), p + 6, 32);
    key.OpsLimit = readU64(p + 38);
    key.MemLimit = readU64(p + 46);
    std::memcpy(key.Secret.data(), p + 54, 104);
  }
  sodium_memzero(bytes->data(), bytes->size());
  if (!status) return Fail(status.error());
  return key;
}

std::string SecretKeyText(const SecretKeyFile& key) {
  uint8_t bytes[kSecretKeyBytes] = {};
  std::memcpy(bytes, "Ed", 2);
  if (key.Encrypted) std::memcpy(bytes + 2, "Sc", 2);
  std::memcpy(bytes + 4, "B2", 2);
  std::memcpy(bytes + 6, key.Salt.data(), 32);
  writeU64(bytes + 38, key.OpsLimit);
  writeU64(bytes + 46, key.MemLimit);
  std::memcpy(bytes + 54, key.Secret.data(), 104);
  std::string line = toBase64(bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  // Reserved whole, so that no grown-out buffer is left holding secret bytes.
  std::string text;
  text.reserve(kUntrustedPrefix.size() + key.UntrustedComment.size() + line.size() + 2);
  text += kUntrustedPrefix;
  text += key.UntrustedComment;
  text += "\n";
  text += line;
  text += "\n";
  sodium_memzero(line.data(), line.size());
  return text;
}

}  // namespace zpa

/*
 * Reads and writes minisign's public key, secret key and signature files. Each parser cuts the
 * text into a fixed count of lines with splitLines, checks comment lines with comment and decodes
 * base64 lines to an exact byte count with base64, then checks two-byte tags and copies fields
 * from fixed offsets. The writers lay out the same offsets and encode them back. Buffers that held
 * secret key bytes are wiped once used, and LooksLikeSecretKey searches any text for the decoded
 * start of a secret key.
 */
#include "codec/signature_files.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "core/text.h"

namespace zpa {

namespace {

// Each comment line must start with one of these; the trailing space belongs to the prefix, so the
// comment is only what follows it.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Tag, key id and key: 42 bytes, which base64 writes as 56 characters.
constexpr size_t kPublicKeyBytes = 2 + 8 + 32;
// Tag, key id and the 64-byte signature: 74 bytes.
constexpr size_t kSignatureBytes = 2 + 8 + 64;
// Three two-byte tags, the 32-byte salt, two 8-byte limits and the 104-byte secret: 158 bytes, at
// offsets 0, 2, 4, 6, 38, 46 and 54.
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
    // Stopping at want+1 lines bounds the work on long input yet still tells too many from too
    // few; for want 2, "a\nb\n" gives two lines, but "a\nb\n\n" gives a third, empty one and
    // fails.
    if (lines.size() > want) break;
    // With no line end left the piece was the whole rest; otherwise go on after the line end, so a
    // final line end leaves empty text and adds no line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (lines.size() != want) {
    // Too few lines reports the count found; too many reports only "more than", since counting
    // stopped one past want.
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
  // The limit counts bytes after the prefix, not characters.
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
  // Every four characters decode to at most three bytes, plus slack for a partial group: 56
  // characters get room for 45.
  std::vector<uint8_t> out(line.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // An empty line is refused up front, and end must reach past the last character, so a decode
  // that stops at a stray character fails.
  if (line.empty() ||
      sodium_base642bin(out.data(), out.size(), line.data(), line.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != line.data() + line.size()) {
    return Fail(where + " is not base64");
  }
  // A well-formed line of the wrong size, such as a signature line given as a key, is reported
  // with both byte counts.
  if (length != want) {
    return Fail(where + " holds " + std::to_string(length) + " bytes, " + std::string(what) +
                " holds " + std::to_string(want));
  }
  out.resize(length);
  return out;
}

// Whether the two bytes at `p` are `tag`; and writing them there.
bool hasTag(const uint8_t* p, std::string_view tag) { return std::memcmp(p, tag.data(), 2) == 0; }
void putTag(uint8_t* p, std::string_view tag) { std::memcpy(p, tag.data(), 2); }

// The two tag bytes are shown as raw text, whatever bytes the file held there.
std::string algorithmError(std::string_view name, const uint8_t* bytes, std::string_view want) {
  return std::string(name) + ": algorithm " +
         Quote(std::string_view(reinterpret_cast<const char*>(bytes), 2)) + " is not " +
         std::string(want);
}

std::string toBase64(const uint8_t* bytes, size_t n) {
  // The length libsodium gives includes room for its terminator: 57 for 42 bytes, leaving 56
  // characters after the pop.
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Little-endian, byte 0 lowest: bytes 01 02 and six zeros read as 0x0201; writeU64 is the inverse.
uint64_t readU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void writeU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Either case is accepted, so ParseKeyIdText reads lower-case ids though KeyIdText writes
// upper-case.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The standard alphabet without '=', matching the unpadded variant LooksLikeSecretKey decodes
// with.
bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// A secret key's base64 part begins with its signature algorithm, its key
// derivation (scrypt, or none when the key is not encrypted) and its
// checksum algorithm.
constexpr std::array<char, 6> secretKeyStart(std::string_view kdf) {
  // Evaluated at compile time from the three tags, in the order they stand as a secret key's first
  // six decoded bytes.
  std::array<char, 6> out{};
  for (size_t i = 0; i < 2; ++i) {
    out[i] = kEd25519Tag[i];
    out[2 + i] = kdf[i];
    out[4 + i] = kBlake2bTag[i];
  }
  return out;
}
constexpr std::array<char, 6> kEncryptedKeyStart = secretKeyStart(kScryptTag);
constexpr std::array<char, 6> kPlainKeyStart = secretKeyStart(kNoKdfTag);

// The key in base64 line `number` of `name`.
Result<PublicKey> publicKeyAt(std::string_view line, std::string_view name, int number) {
  // The 42 bytes hold the tag at 0, the key id at 2 and the key at 10.
  auto bytes = base64(line, name, number, kPublicKeyBytes, "a public key");
  if (!bytes) return Fail(bytes.error());
  const uint8_t* p = bytes->data();
  if (!hasTag(p, kEd25519Tag)) {
    return Fail(algorithmError(name, p, "Ed25519 (" + Quote(kEd25519Tag) + ")"));
  }
  PublicKey key;
  std::memcpy(key.Id.data(), p + 2, 8);
  std::memcpy(key.Key.data(), p + 10, 32);
  return key;
}

}  // namespace

bool PrintableComment(std::string_view text) {
  // Invalid UTF-8 is refused first, so each byte above 0x7f seen below belongs to a well-formed
  // sequence.
  if (!ValidUTF8(text)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes below 0x20 other than the tab, and DEL: a CR or LF in a comment fails here.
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
  // Last byte first: an id whose byte 0 is 01 and the rest 00 shows as fifteen zeros then 1.
  for (int i = 7; i >= 0; --i) {
    out += kDigits[id[i] >> 4];
    out += kDigits[id[i] & 15];
  }
  return out;
}

std::optional<KeyId> ParseKeyIdText(std::string_view text) {
  // Anything but exactly 16 characters, each a hexadecimal digit, gives nothing.
  if (text.size() != 16) return std::nullopt;
  KeyId id{};
  // KeyIdText writes the last byte first.
  for (size_t i = 0; i < 8; ++i) {
    const int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Characters 0 and 1 fill id[7]; the last pair fills id[0].
    id[7 - i] = static_cast<uint8_t>(high << 4 | low);
  }
  return id;
}

std::string SignatureFilePath(std::string_view path) {
  // "pkg.zpa" becomes "pkg.zpa.minisig".
  return std::string(path) + std::string(kSignatureSuffix);
}

std::optional<std::string_view> SignedFilePath(std::string_view path) {
  if (!HasSuffix(path, kSignatureSuffix)) return std::nullopt;
  // The view points into the caller's `path` and lives only as long as it; "pkg.zpa.minisig" gives
  // "pkg.zpa".
  return path.substr(0, path.size() - kSignatureSuffix.size());
}

Result<PublicKey> ParsePublicKey(std::string_view text, std::string_view name) {
  // The untrusted comment, then the key's base64; the comment is stored only once the key line has
  // also parsed.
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
  // Same layout publicKeyAt reads, so ParsePublicKeyLine of the result gives back the id and key.
  uint8_t bytes[kPublicKeyBytes];
  putTag(bytes, kEd25519Tag);
  std::memcpy(bytes + 2, key.Id.data(), 8);
  std::memcpy(bytes + 10, key.Key.data(), 32);
  return toBase64(bytes, sizeof bytes);
}

std::string PublicKeyText(const PublicKey& key, std::string_view note) {
  // The note goes in unchecked; ParsePublicKey reads it back only if printable and within
  // kUntrustedCommentMax.
  return std::string(kUntrustedPrefix) + std::string(note) + "\n" + PublicKeyLine(key) + "\n";
}

Result<Signature> ParseSignature(std::string_view text, std::string_view name) {
  // Untrusted comment, signature base64, trusted comment, global signature base64, checked in that
  // order; the first failure is returned.
  auto lines = splitLines(text, name, 4, "a signature file");
  if (!lines) return Fail(lines.error());
  Signature sig;
  auto note = comment((*lines)[0], name, 1, kUntrustedPrefix, kUntrustedCommentMax);
  if (!note) return Fail(note.error());
  sig.UntrustedComment = std::move(*note);
  auto bytes = base64((*lines)[1], name, 2, kSignatureBytes, "a signature");
  if (!bytes) return Fail(bytes.error());
  const uint8_t* p = bytes->data();
  // The prehashed tag is tested first; any pair other than the two tags is refused with both
  // named.
  if (hasTag(p, kPrehashedTag)) {
    sig.Algorithm = SignatureAlgorithm::Prehashed;
  } else if (hasTag(p, kEd25519Tag)) {
    sig.Algorithm = SignatureAlgorithm::Legacy;
  } else {
    return Fail(algorithmError(
        name, p, "Ed25519 (" + Quote(kPrehashedTag) + " or " + Quote(kEd25519Tag) + ")"));
  }
  std::memcpy(sig.Id.data(), p + 2, 8);
  std::memcpy(sig.Bytes.data(), p + 10, 64);
  auto trusted = comment((*lines)[2], name, 3, kTrustedPrefix, kTrustedCommentMax);
  if (!trusted) return Fail(trusted.error());
  sig.TrustedComment = std::move(*trusted);
  // The global signature line is the bare 64 bytes, with no tag or id.
  auto global = base64((*lines)[3], name, 4, 64, "a global signature");
  if (!global) return Fail(global.error());
  std::memcpy(sig.GlobalBytes.data(), global->data(), 64);
  return sig;
}

std::string SignatureText(const Signature& sig) {
  uint8_t bytes[kSignatureBytes];
  // Any algorithm other than Prehashed is written with the legacy tag.
  putTag(bytes, sig.Algorithm == SignatureAlgorithm::Prehashed ? kPrehashedTag : kEd25519Tag);
  std::memcpy(bytes + 2, sig.Id.data(), 8);
  std::memcpy(bytes + 10, sig.Bytes.data(), 64);
  // The four lines ParseSignature reads, each ended by a line end; the comments go in as they
  // stand.
  return std::string(kUntrustedPrefix) + sig.UntrustedComment + "\n" +
         toBase64(bytes, sizeof bytes) + "\n" + std::string(kTrustedPrefix) + sig.TrustedComment +
         "\n" + toBase64(sig.GlobalBytes.data(), 64) + "\n";
}

// Copies every field, then wipes the moved-from secret so that only the new object holds it.
SecretKeyFile::SecretKeyFile(SecretKeyFile&& other) noexcept
    : Encrypted(other.Encrypted),
      Salt(other.Salt),
      OpsLimit(other.OpsLimit),
      MemLimit(other.MemLimit),
      Secret(other.Secret),
      UntrustedComment(std::move(other.UntrustedComment)) {
  sodium_memzero(other.Secret.data(), other.Secret.size());
}

// Runs on every SecretKeyFile, including the partly filled one dropped when ParseSecretKey fails.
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
  // The first failing check sets status and later checks run only while it holds, so every path
  // reaches the wipe of the decoded bytes.
  Status status;
  if (!hasTag(p, kEd25519Tag)) {
    status = Fail(algorithmError(name, p, "Ed25519 (" + Quote(kEd25519Tag) + ")"));
  } else if (hasTag(p + 2, kScryptTag)) {
    key.Encrypted = true;
  } else if (!hasTag(p + 2, kNoKdfTag)) {
    status = Fail(std::string(name) + ": key derivation " +
                  Quote(std::string_view(reinterpret_cast<const char*>(p + 2), 2)) +
                  " is neither scrypt (" + Quote(kScryptTag) + ") nor none");
  }
  // The checksum tag at offset 4 is checked only when both earlier tags passed.
  if (status && !hasTag(p + 4, kBlake2bTag)) {
    status = Fail(std::string(name) + ": checksum " +
                  Quote(std::string_view(reinterpret_cast<const char*>(p + 4), 2)) +
                  " is not BLAKE2b (" + Quote(kBlake2bTag) + ")");
  }
  if (status) {
    // Offsets follow kSecretKeyBytes: salt at 6 to 37, limits at 38 and 46, secret at 54 to 157.
    std::memcpy(key.Salt.data(), p + 6, 32);
    key.OpsLimit = readU64(p + 38);
    key.MemLimit = readU64(p + 46);
    std::memcpy(key.Secret.data(), p + 54, 104);
  }
  // Wiped before either return, since the buffer holds the secret whether or not parsing
  // succeeded.
  sodium_memzero(bytes->data(), bytes->size());
  if (!status) return Fail(status.error());
  return key;
}

std::string SecretKeyText(const SecretKeyFile& key) {
  uint8_t bytes[kSecretKeyBytes] = {};
  putTag(bytes, kEd25519Tag);
  putTag(bytes + 2, key.Encrypted ? kScryptTag : kNoKdfTag);
  putTag(bytes + 4, kBlake2bTag);
  std::memcpy(bytes + 6, key.Salt.data(), 32);
  writeU64(bytes + 38, key.OpsLimit);
  writeU64(bytes + 46, key.MemLimit);
  std::memcpy(bytes + 54, key.Secret.data(), 104);
  // The base64 line now carries the secret, so the raw bytes are wiped at once.
  std::string line = toBase64(bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  // Reserved whole, so that no grown-out buffer is left holding secret bytes.
  std::string text;
  // Prefix, comment, key line and two line ends: the exact final size.
  text.reserve(kUntrustedPrefix.size() + key.UntrustedComment.size() + line.size() + 2);
  text += kUntrustedPrefix;
  text += key.UntrustedComment;
  text += "\n";
  text += line;
  text += "\n";
  // Only this intermediate copy is wiped here; the returned text still holds the secret.
  sodium_memzero(line.data(), line.size());
  return text;
}

bool LooksLikeSecretKey(std::string_view text) {
  // A whole, well-formed secret key file answers at once; the search below finds keys laid out
  // otherwise.
  if (ParseSecretKey(text, "key")) return true;
  // Any run of base64 characters, wherever it stands: a key line alone, or
  // below a note, or indented, or ended by CR. Each run is decoded from each
  // of its first four characters, so that key bytes at any offset within it
  // show; a run with the first bytes of a secret key anywhere in it is one.
  // Sized once, never moved: a copy left behind would not be wiped.
  std::vector<unsigned char> bytes(text.size());
  // text.size() bytes always fit a decode, which yields at most three bytes per four characters.
  bool found = false;
  // The scan stops at the first match.
  for (size_t i = 0; i < text.size() && !found;) {
    if (!isBase64Char(text[i])) {
      ++i;
      continue;
    }
    // end marks the close of the run of base64 characters starting at i.
    size_t end = i;
    while (end < text.size() && isBase64Char(text[end])) ++end;
    // Up to four start offsets per run, each inside it; a run of 3 characters tries 3 offsets,
    // none long enough to decode a byte.
    for (size_t shift = 0; shift < 4 && i + shift < end && !found; ++shift) {
      // Whole groups of four characters: their bytes, without padding.
      const size_t length = (end - i - shift) / 4 * 4;
      // For a run of 10 characters at shift 1, 9 remain, 8 are decoded, giving 6 bytes.
      size_t n = 0;
      if (sodium_base642bin(bytes.data(), bytes.size(), text.data() + i + shift, length, nullptr,
                            &n, nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
        // A failed decode only skips this offset; the next shift is still tried.
        continue;
      }
      const std::string_view decoded(reinterpret_cast<const char*>(bytes.data()), n);
      // Either start, encrypted or plain, anywhere in the decoded bytes counts.
      found =
          decoded.find(std::string_view(kEncryptedKeyStart.data(), 6)) != std::string_view::npos ||
          decoded.find(std::string_view(kPlainKeyStart.data(), 6)) != std::string_view::npos;
    }
    // The next run begins after this one, so each character belongs to one run only.
    i = end;
  }
  // What was decoded may be a secret key.
  sodium_memzero(bytes.data(), bytes.size());
  return found;
}

}  // namespace zpa

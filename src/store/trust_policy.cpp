/*
 * Reads, checks and writes a store's trust policy file, and answers the two questions that imports
 * and catalog checks ask of it. ParseTrustPolicy turns the JSON text into a TrustPolicy through
 * decodeKey and decodePin. It refuses duplicate keys, duplicate pins and malformed patterns, then
 * sorts the keys by their id text. TrustPolicyText writes the same shape back. ReadTrustPolicy
 * adds the file lookup, so an absent file means no policy. AuthorizePublisher judges a signer by
 * trust, pattern and pin, while CheckPublishedSignature requires a pin and verifies the signature
 * with the pinned key.
 */
#include "store/trust_policy.h"

#include <algorithm>
#include <cerrno>

#include "codec/json.h"
#include "core/text.h"
#include "io/files.h"
#include "manifest/parse.h"
#include "store/layout.h"

namespace zpa {

namespace {

constexpr int64_t kSchema = 1;
// Must stay equal to the 64 quoted in CheckIDPattern's message.
constexpr size_t kPatternMax = 64;

bool patternChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
         c == '*';
}

// Glob matching with "*" alone; backtracks to the last star only, which is
// enough for one wildcard character and linear in practice.
bool globMatch(std::string_view pattern, std::string_view text) {
  // p and t walk the pattern and the text. star is the last "*" seen, and mark is the text
  // position it currently stands for, so a mismatch retries with the star taking one more
  // character. For "a*b" against "acb": "a" matches, the star records mark 1, "b" fails against
  // "c", so the star takes "c" (t 2) and "b" then matches.
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match an empty rest, so "com.example.*" also matches "com.example.". With no
  // star, the lengths must agree exactly.
  return p == pattern.size();
}

// Accepts either case, as ParseKeyIdText's contract says; -1 marks a non-hexadecimal character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string patternList(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out;
}

// Decodes one keys[] entry, and `where` prefixes every message. The keyId member repeats what the
// public key line already implies and must agree with it, so an edit that changes one without the
// other is refused.
Result<TrustedKey> decodeKey(const json::Value& v, const std::string& where) {
  TrustedKey key;
  std::string keyId, line, comment;
  // Lets an absent ids member fail the same way as an empty list below.
  bool sawIDs = false;
  Status s = json::DecodeObject(
      v, {"keyId", "publicKey", "comment", "ids"}, true,
      [&](int field, const json::Value& member) -> Status {
        switch (field) {
          case 0: return json::DecodeString(member, "keyId", keyId);
          case 1: return json::DecodeString(member, "publicKey", line);
          case 2: return json::DecodeString(member, "comment", comment);
          default: sawIDs = true; return json::DecodeStringList(member, "ids", key.IDs);
        }
      });
  if (!s) return FailWrap(where, s.error());
  auto parsed = ParsePublicKeyLine(line, where + " publicKey");
  if (!parsed) return Fail(parsed.error());
  key.Key = *parsed;
  key.Key.Comment = std::move(comment);
  if (KeyIdText(key.Key.Id) != keyId) {
    return Fail(where + ": keyId " + Quote(keyId) + " is not the id of its public key (" +
                KeyIdText(key.Key.Id) + ")");
  }
  if (!sawIDs || key.IDs.empty()) return Fail(where + ": ids must list at least one pattern");
  for (const std::string& pattern : key.IDs) {
    if (Status s = CheckIDPattern(pattern); !s) return FailWrap(where, s.error());
  }
  const std::string& note = key.Key.Comment;
  if (note.size() > kUntrustedCommentMax) {
    return Fail(where + ": comment is longer than " + std::to_string(kUntrustedCommentMax) +
                " bytes");
  }
  // It is shown to people as it is.
  if (std::any_of(note.begin(), note.end(),
                  [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return Fail(where + ": comment holds a control character");
  }
  return key;
}

// Decodes one pins[] entry into policy.Pins. The key id need not belong to a listed key, so a pin
// can outlive its key's trust. A second pin for the same app id fails instead of replacing the
// first.
Status decodePin(const json::Value& v, const std::string& where, TrustPolicy& policy) {
  std::string id, keyId;
  Status s = json::DecodeObject(v, {"id", "keyId"}, true,
                                [&](int field, const json::Value& member) -> Status {
                                  return json::DecodeString(member, field == 0 ? "id" : "keyId",
                                                            field == 0 ? id : keyId);
                                });
  if (!s) return FailWrap(where, s.error());
  if (!ValidAppID(id)) return Fail(where + ": " + Quote(id) + " is not an app id");
  std::optional<KeyId> key = ParseKeyIdText(keyId);
  if (!key) return Fail(where + ": keyId " + Quote(keyId) + " is not 16 hexadecimal digits");
  if (!policy.Pins.emplace(id, *key).second) return Fail(where + ": " + id + " is pinned twice");
  return {};
}

}  // namespace

// Length runs from 1 to kPatternMax bytes, from patternChar's set only. Upper-case letters are
// refused, so "Com.*" is invalid.
bool ValidIDPattern(std::string_view pattern) {
  return !pattern.empty() && pattern.size() <= kPatternMax &&
         std::all_of(pattern.begin(), pattern.end(), patternChar);
}

Status CheckIDPattern(std::string_view pattern) {
  if (ValidIDPattern(pattern)) return {};
  return Fail("id pattern " + Quote(pattern) +
              " must be 1 to 64 of a-z, 0-9, '.', '_', '-' and '*'");
}

bool IDPatternMatches(std::string_view pattern, std::string_view id) {
  return globMatch(pattern, id);
}

const TrustedKey* TrustPolicy::Find(const KeyId& id) const {
  for (const TrustedKey& key : Keys) {
    if (key.Key.Id == id) return &key;
  }
  return nullptr;
}

bool TrustPolicy::Allows(const TrustedKey& key, std::string_view packageID) const {
  return std::any_of(key.IDs.begin(), key.IDs.end(), [&](const std::string& pattern) {
    return IDPatternMatches(pattern, packageID);
  });
}

std::optional<KeyId> ParseKeyIdText(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  KeyId id{};
  // KeyIdText writes the last byte first.
  for (size_t i = 0; i < 8; ++i) {
    const int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For the text "0102030405060708", id[7] becomes 0x01 and id[0] becomes 0x08.
    id[7 - i] = static_cast<uint8_t>(high << 4 | low);
  }
  return id;
}

Result<TrustPolicy> ParseTrustPolicy(std::string_view text, std::string_view name) {
  const std::string file(name);
  size_t end = 0;
  Result<json::Value> doc = json::ParseFirst(text, &end);
  if (!doc) return FailWrap(file, doc.error());
  if (json::CheckTrailing(text, end).kind != json::Trailing::None) {
    return Fail(file + ": more than one JSON value");
  }
  if (doc->kind != json::Kind::Object) return Fail(file + ": not a JSON object");
  TrustPolicy policy;
  int64_t schema = 0;
  // field indexes {"schema", "keys", "pins"}: 0, 1, 2. Every error returned from here already
  // carries the file name, either through FailWrap or through `where`.
  auto decodeMember = [&](int field, const json::Value& member) -> Status {
    if (field == 0) {
      Status d = json::DecodeInt64(member, "schema", schema);
      return d ? d : FailWrap(file, d.error());
    }
    if (member.kind != json::Kind::Array) {
      return FailWrap(file, json::TypeError(member, "array", field == 1 ? "keys" : "pins"));
    }
    for (size_t i = 0; i < member.items.size(); ++i) {
      const std::string where =
          file + ": " + (field == 1 ? "keys" : "pins") + "[" + std::to_string(i) + "]";
      if (field == 2) {
        if (Status p = decodePin(member.items[i], where, policy); !p) return p;
        continue;
      }
      Result<TrustedKey> key = decodeKey(member.items[i], where);
      if (!key) return Fail(key.error());
      if (policy.Find(key->Key.Id)) {
        return Fail(where + ": key " + KeyIdText(key->Key.Id) + " is listed twice");
      }
      policy.Keys.push_back(std::move(*key));
    }
    return {};
  };
  bool sawKeys = false, sawPins = false;
  // Records whether the latest callback failed, which tells the check below who produced the
  // error.
  bool memberFailed = false;
  Status s = json::DecodeObject(
      *doc, {"schema", "keys", "pins"}, true, [&](int field, const json::Value& member) -> Status {
        sawKeys = sawKeys || field == 1;
        sawPins = sawPins || field == 2;
        Status d = decodeMember(field, member);
        memberFailed = !d;
        return d;
      });
  // An error of a member names the file already; DecodeObject's own (an
  // unknown member) does not.
  if (!s) return memberFailed ? Fail(s.error()) : FailWrap(file, s.error());
  // An empty array counts as present. When both members are missing, the message names keys.
  if (!sawKeys || !sawPins) return Fail(file + ": " + (sawKeys ? "pins" : "keys") + " is missing");
  if (schema != kSchema) {
    return Fail(file + ": schema " + std::to_string(schema) + " is not " +
                std::to_string(kSchema));
  }
  // Sorting by id text gives the key id order TrustPolicy documents and the same order
  // TrustPolicyText writes, so parsing and rewriting a file keeps its order.
  std::sort(policy.Keys.begin(), policy.Keys.end(),
            [](const TrustedKey& a, const TrustedKey& b) {
              return KeyIdText(a.Key.Id) < KeyIdText(b.Key.Id);
            });
  return policy;
}

// Sorts pointers and leaves policy untouched, so the output is in key id order even if Keys was
// changed out of order. Pins come out in id order because Pins is a std::map.
std::string TrustPolicyText(const TrustPolicy& policy) {
  std::vector<const TrustedKey*> keys;
  for (const TrustedKey& key : policy.Keys) keys.push_back(&key);
  std::sort(keys.begin(), keys.end(), [](const TrustedKey* a, const TrustedKey* b) {
    return KeyIdText(a->Key.Id) < KeyIdText(b->Key.Id);
  });
  json::Writer w;
  w.BeginObject();
  w.Key("schema");
  w.Int(kSchema);
  w.Key("keys");
  w.BeginArray();
  for (const TrustedKey* key : keys) {
    w.BeginObject();
    w.Key("keyId");
    w.String(KeyIdText(key->Key.Id));
    w.Key("publicKey");
    w.String(PublicKeyLine(key->Key));
    w.OptionalString("comment", key->Key.Comment);
    w.Key("ids");
    w.BeginArray();
    for (const std::string& pattern : key->IDs) w.String(pattern);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.Key("pins");
  w.BeginArray();
  for (const auto& [id, key] : policy.Pins) {
    w.BeginObject();
    w.Key("id");
    w.String(id);
    w.Key("keyId");
    w.String(KeyIdText(key));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.str() + "\n";
}

Result<std::optional<TrustPolicy>> ReadTrustPolicy(Env& env, const std::string& dir) {
  const std::string path = JoinPath(dir, kPolicyPath);
  // ReadRegularFile is given kPolicyFileMax; the size test after it refuses any larger text with a
  // message naming the policy file.
  Result<std::string> text = ReadRegularFile(env, path, kPolicyFileMax);
  if (!text) {
    // No trust/ (or no store yet): no policy.
    const int err = text.error().SysErrno();
    if (err == ENOENT || err == ENOTDIR) return std::optional<TrustPolicy>();
    // Any other failure, such as a permission error, is reported rather than read as no policy.
    return Fail(text.error());
  }
  if (text->size() > kPolicyFileMax) {
    return Fail(std::string(kPolicyPath) + " is larger than " + std::to_string(kPolicyFileMax) +
                " bytes");
  }
  Result<TrustPolicy> policy = ParseTrustPolicy(*text, kPolicyPath);
  if (!policy) return Fail(policy.error());
  return std::optional<TrustPolicy>(std::move(*policy));
}

Status AuthorizePublisher(const TrustPolicy& policy, std::string_view packageID,
                          const KeyId& signer) {
  const std::string id(packageID);
  const std::string keyText = KeyIdText(signer);
  // Checks run in the order trust, patterns, pin, and the message names the first rule broken. An
  // app with no pin passes the last check, so any allowed key may publish it.
  const TrustedKey* key = policy.Find(signer);
  if (!key) {
    return Fail(id + ": signed by key " + keyText + ", which this store does not trust");
  }
  if (!policy.Allows(*key, packageID)) {
    return Fail(id + ": key " + keyText + " may not publish this id (it may publish " +
                patternList(key->IDs) + ")");
  }
  // Looked up by the id exactly as given, with no conversion to another form.
  auto pin = policy.Pins.find(id);
  if (pin != policy.Pins.end() && pin->second != signer) {
    return Fail(id + ": signed by key " + keyText + ", but the app is pinned to key " +
                KeyIdText(pin->second) + "; run zpapack catalog pin " + id +
                " --key <key.pub> to move it");
  }
  return {};
}

Status CheckPublishedSignature(const TrustPolicy& policy, const std::string& packageID,
                               const std::string& sigRel, const Signature& sig,
                               const Blake2bDigest* digest) {
  auto pin = policy.Pins.find(packageID);
  // Unlike AuthorizePublisher, this fails for an app with no pin.
  if (pin == policy.Pins.end()) {
    return Fail(std::string(kPolicyPath) + " pins the app to no key; zpapack catalog pin " +
                packageID + " --key <key.pub> pins it");
  }
  // The key id is compared before any verification. The key that verifies is the policy's key
  // found through the pin, never anything the signature carries.
  if (sig.Id != pin->second) {
    return Fail("signature " + sigRel + " is made by key " + KeyIdText(sig.Id) +
                ", but the app is pinned to key " + KeyIdText(pin->second));
  }
  // A pin can name a key that was later withdrawn from Keys, so this lookup can fail even though
  // the ids matched.
  const TrustedKey* key = policy.Find(pin->second);
  if (!key) {
    return Fail("the app is pinned to key " + KeyIdText(pin->second) + ", which " +
                std::string(kPolicyPath) + " no longer trusts");
  }
  if (digest) return VerifyDigest(key->Key, sig, *digest, sigRel);
  return {};
}

}  // namespace zpa

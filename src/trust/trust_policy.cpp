#include "trust/trust_policy.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "codec/json.h"
#include "codec/json_fields.h"
#include "core/text.h"
#include "io/bounded_read.h"
#include "io/files.h"
#include "manifest/parse.h"
#include "store/layout.h"

namespace zpa {

namespace {

constexpr int64_t kSchema = 1;
constexpr size_t kPatternMax = 64;

// The policy's objects refuse unknown keys, match them as the tool's other
// records do (the exact name first, then in any case), and decode a key
// given twice once more; a member left out is seen to by its reader.
constexpr json::FieldRules kFieldRules{.foldCase = true, .repeats = true, .requireAll = false};

bool patternChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
         c == '*';
}

// Glob matching with "*" alone; backtracks to the last star only, which is
// enough for one wildcard character and linear in practice.
bool globMatch(std::string_view pattern, std::string_view text) {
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
  return p == pattern.size();
}

std::string patternList(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out;
}

Result<TrustedKey> decodeKey(const json::Value& v, const std::string& where) {
  TrustedKey key;
  std::string keyId, line, comment;
  Result<std::vector<bool>> given =
      json::DecodeFields(v, where, {"keyId", "publicKey", "comment", "ids"}, kFieldRules,
                         [&](size_t field, const json::Value& member) -> Status {
                           Status d;
                           switch (field) {
                             case 0: d = json::DecodeString(member, "keyId", keyId); break;
                             case 1: d = json::DecodeString(member, "publicKey", line); break;
                             case 2: d = json::DecodeString(member, "comment", comment); break;
                             default: d = json::DecodeStringList(member, "ids", key.IDs); break;
                           }
                           return d ? d : FailWrap(where, d.error());
                         });
  if (!given) return Fail(given.error());
  const bool sawIDs = (*given)[3];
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
  // It is shown to people as it is, by the rule every key file's comment
  // was read under.
  if (!PrintableComment(note)) return Fail(where + ": comment holds a control character");
  return key;
}

// A pin as read: its id, store id and key.
struct ReadPin {
  std::string fileID;  // as the file names it
  std::string storeID;
  PinnedKey key;
  // The file said which whole key, or that none is known (an empty
  // publicKey); an older policy's pin says neither.
  bool named = false;
};

Result<ReadPin> decodePin(const json::Value& v, const std::string& where) {
  std::string id, keyId, line;
  Result<std::vector<bool>> given =
      json::DecodeFields(v, where, {"id", "keyId", "publicKey"}, kFieldRules,
                         [&](size_t field, const json::Value& member) -> Status {
                           Status d = field == 0   ? json::DecodeString(member, "id", id)
                                      : field == 1 ? json::DecodeString(member, "keyId", keyId)
                                                   : json::DecodeString(member, "publicKey", line);
                           return d ? d : FailWrap(where, d.error());
                         });
  if (!given) return Fail(given.error());
  const bool sawKey = (*given)[2];
  if (!ValidAppOrStoreID(id)) return Fail(where + ": " + Quote(id) + " is not an app id");
  std::optional<KeyId> key = ParseKeyIdText(keyId);
  if (!key) return Fail(where + ": keyId " + Quote(keyId) + " is not 16 hexadecimal digits");
  ReadPin pin{id, storeSourceID(id), PinnedKey{*key, std::nullopt}, sawKey};
  if (!line.empty()) {
    auto parsed = ParsePublicKeyLine(line, where + " publicKey");
    if (!parsed) return Fail(parsed.error());
    if (parsed->Id != *key) {
      return Fail(where + ": keyId " + Quote(keyId) + " is not the id of its public key (" +
                  KeyIdText(parsed->Id) + ")");
    }
    pin.key.Key = parsed->Key;
  }
  return pin;
}

// Puts the pins read into `policy`. A pin named by its key id alone (the
// key is then the trusted key of that id, as in older policies) takes the
// whole key of the trusted key with that id, when there is one. Two pins of
// one store id (older policies kept pins by package id, and "abc" and
// "zorva.abc" share a row) that name other keys leave the app pinned to no
// key that can publish it.
void placePins(std::vector<ReadPin>& pins, TrustPolicy& policy) {
  for (ReadPin& pin : pins) {
    if (!pin.named) {
      if (const TrustedKey* trusted = policy.Find(pin.key.Id)) pin.key.Key = trusted->Key.Key;
    }
    auto [at, added] = policy.Pins.emplace(pin.storeID, pin.key);
    if (!added && !(at->second == pin.key)) at->second.Key.reset();
  }
}

}  // namespace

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

bool ValidAppOrStoreID(std::string_view id) {
  return ValidAppID(id) ||
         (HasPrefix(id, kStoreIDPrefix) && ValidAppID(id.substr(kStoreIDPrefix.size())));
}

PinnedKey PinTo(const PublicKey& key) { return PinnedKey{key.Id, key.Key}; }

const TrustedKey* TrustPolicy::Find(const KeyId& id) const {
  for (const TrustedKey& key : Keys) {
    if (key.Key.Id == id) return &key;
  }
  return nullptr;
}

const TrustedKey* TrustPolicy::Find(const PinnedKey& pin) const {
  const TrustedKey* key = Find(pin.Id);
  return key && pin.Is(key->Key) ? key : nullptr;
}

const PinnedKey* TrustPolicy::PinOf(std::string_view storeID) const {
  auto pin = Pins.find(std::string(storeID));
  return pin == Pins.end() ? nullptr : &pin->second;
}

std::string TrustPolicy::OtherKeyWithId(const PublicKey& key) const {
  if (const TrustedKey* trusted = Find(key.Id); trusted && trusted->Key.Key != key.Key) {
    return "a key this store trusts";
  }
  for (const auto& [app, pin] : Pins) {
    if (pin.Id == key.Id && pin.Key && *pin.Key != key.Key) {
      return "the key " + app + " is pinned to";
    }
  }
  return "";
}

bool TrustPolicy::Allows(const TrustedKey& key, std::string_view packageID) const {
  return std::any_of(key.IDs.begin(), key.IDs.end(), [&](const std::string& pattern) {
    return IDPatternMatches(pattern, packageID);
  });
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
  std::vector<ReadPin> pins;
  std::set<std::string> pinIDs;
  int64_t schema = 0;
  auto decodeMember = [&](size_t field, const json::Value& member) -> Status {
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
        Result<ReadPin> pin = decodePin(member.items[i], where);
        if (!pin) return Fail(pin.error());
        if (!pinIDs.insert(pin->fileID).second) {
          return Fail(where + ": " + pin->fileID + " is pinned twice");
        }
        pins.push_back(std::move(*pin));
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
  Result<std::vector<bool>> given =
      json::DecodeFields(*doc, file, {"schema", "keys", "pins"}, kFieldRules, decodeMember);
  if (!given) return Fail(given.error());
  const bool sawKeys = (*given)[1], sawPins = (*given)[2];
  if (!sawKeys || !sawPins) return Fail(file + ": " + (sawKeys ? "pins" : "keys") + " is missing");
  if (schema != kSchema) {
    return Fail(file + ": schema " + std::to_string(schema) + " is not " + std::to_string(kSchema));
  }
  std::sort(policy.Keys.begin(), policy.Keys.end(), [](const TrustedKey& a, const TrustedKey& b) {
    return KeyIdText(a.Key.Id) < KeyIdText(b.Key.Id);
  });
  placePins(pins, policy);
  return policy;
}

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
  for (const auto& [id, pin] : policy.Pins) {
    w.BeginObject();
    w.Key("id");
    w.String(id);
    w.Key("keyId");
    w.String(KeyIdText(pin.Id));
    // The whole key is written unless it is the trusted key of its id,
    // which the reader takes then (the policy gives no other key that id);
    // empty when no whole key is known, so that the pin is never given the
    // key that holds its id later.
    if (!policy.Find(pin)) {
      w.Key("publicKey");
      w.String(pin.Key ? PublicKeyLine(PublicKey{pin.Id, *pin.Key, {}}) : "");
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.str() + "\n";
}

Result<std::optional<TrustPolicy>> ReadTrustPolicy(Env& env, const std::string& dir) {
  const std::string path = JoinPath(dir, kPolicyPath);
  Result<std::string> text = ReadBounded(env, path, kPolicyFileMax, LastLink::Refuse, kPolicyPath);
  if (!text) {
    // No trust/ (or no store yet): no policy.
    const int err = text.error().SysErrno();
    if (err == ENOENT || err == ENOTDIR) return std::optional<TrustPolicy>();
    return Fail(text.error());
  }
  Result<TrustPolicy> policy = ParseTrustPolicy(*text, kPolicyPath);
  if (!policy) return Fail(policy.error());
  return std::optional<TrustPolicy>(std::move(*policy));
}

Result<std::optional<std::vector<std::string>>> AddTrustedKey(
    TrustPolicy& policy, const PublicKey& key, const std::vector<std::string>& patterns) {
  // Pins and signatures name a key by its id too: one id, one key, for as
  // long as a trusted key or a pin holds it.
  if (std::string other = policy.OtherKeyWithId(key); !other.empty()) {
    return Fail("key id " + KeyIdText(key.Id) + " is already used by another key (" + other +
                "); a key id must name one key: make a new key pair");
  }
  // What is written here is read back by the same rule.
  if (!PrintableComment(key.Comment) || key.Comment.size() > kUntrustedCommentMax) {
    return Fail(
        "the key's comment holds a control character or is too long; edit the "
        "comment line of its file");
  }
  auto it = std::find_if(policy.Keys.begin(), policy.Keys.end(),
                         [&](const TrustedKey& k) { return k.Key.Id == key.Id; });
  if (it == policy.Keys.end()) {
    policy.Keys.push_back(TrustedKey{key, patterns});
    return std::optional<std::vector<std::string>>();
  }
  std::vector<std::string> previous = std::exchange(it->IDs, patterns);
  if (!key.Comment.empty()) it->Key.Comment = key.Comment;
  return std::optional<std::vector<std::string>>(std::move(previous));
}

Result<const TrustedKey*> AuthorizePublisher(const TrustPolicy& policy, std::string_view packageID,
                                             const KeyId& signer) {
  const std::string id(packageID);
  const std::string keyText = KeyIdText(signer);
  const TrustedKey* key = policy.Find(signer);
  if (!key) {
    return Fail(id + ": signed by key " + keyText + ", which this store does not trust");
  }
  if (!policy.Allows(*key, packageID)) {
    return Fail(id + ": key " + keyText + " may not publish this id (it may publish " +
                patternList(key->IDs) + ")");
  }
  // By store id: what hosts fetch the app by, whichever package id says it.
  const std::string storeID = storeSourceID(packageID);
  const PinnedKey* pin = policy.PinOf(storeID);
  if (pin && !pin->Is(key->Key)) {
    return Fail(id + ": signed by key " + keyText + ", but the app is pinned to key " +
                KeyIdText(pin->Id) +
                (!pin->Key           ? " by its id alone"
                 : pin->Id == signer ? " (another key of the same id)"
                                     : "") +
                "; run zpapack catalog pin " + id + " --key <key.pub> to move it");
  }
  return key;
}

Status CheckPublishedSignature(const TrustPolicy& policy, const std::string& storeID,
                               const std::string& packageID, const std::string& sigRel,
                               const Signature& sig, const Blake2bDigest* digest) {
  const PinnedKey* pin = policy.PinOf(storeID);
  if (!pin) {
    return Fail(std::string(kPolicyPath) + " pins the app to no key; zpapack catalog pin " +
                packageID + " --key <key.pub> pins it");
  }
  if (sig.Id != pin->Id) {
    return Fail("signature " + sigRel + " is made by key " + KeyIdText(sig.Id) +
                ", but the app is pinned to key " + KeyIdText(pin->Id));
  }
  if (!pin->Key) {
    return Fail("the app is pinned to key " + KeyIdText(pin->Id) + " by its id alone, and " +
                std::string(kPolicyPath) + " holds no key of that id; zpapack catalog pin " +
                packageID + " --key <key.pub> names the whole key");
  }
  if (!policy.Find(*pin)) {
    return Fail("the app is pinned to key " + KeyIdText(pin->Id) + ", which " +
                std::string(kPolicyPath) + " no longer trusts");
  }
  // Against the pinned key itself, never another that shares its id.
  if (digest) return VerifyDigest(PublicKey{pin->Id, *pin->Key, {}}, sig, *digest, sigRel);
  return {};
}

}  // namespace zpa

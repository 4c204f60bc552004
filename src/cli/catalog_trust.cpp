// The trust policy's catalog verbs: trust, distrust, pin and keys.
#include "trust/catalog_trust.h"
#include "cli/catalog_verb.h"
#include "codec/signature_io.h"
#include "core/text.h"
#include "store/layout.h"

namespace zpa {

namespace {

// Splits on commas, trims each part and drops empty parts, e.g. " a.* , ,b" gives {"a.*", "b"}.
// Empty text gives an empty list.
std::vector<std::string> splitPatterns(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view rest = text;;) {
    const size_t comma = rest.find(',');
    std::string_view part = TrimSpace(rest.substr(0, comma));
    if (!part.empty()) out.emplace_back(part);
    if (comma == std::string_view::npos) break;
    // Skips past the comma so the next part starts after it.
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  // Separates items with ", ", and an empty list gives an empty string.
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// A key named by its public key file (its id and whole key) or, when no
// such file exists, by its 16-digit id.
Result<KeyRef> keyRefOf(Env& env, const std::string& arg) {
  // The argument is tried as a file first. Only a not-found error falls back to reading it as a
  // key id.
  Result<PublicKey> key = ReadPublicKeyFile(env, arg);
  if (key) return KeyRef{key->Id, key->Key};
  if (!key.error().IsNotFound()) return Fail(key.error());
  // An id alone carries no key bytes, so Key is nullopt.
  if (std::optional<KeyId> id = ParseKeyIdText(arg)) return KeyRef{*id, std::nullopt};
  // When it is neither a file nor an id, the file's not-found error is reported.
  return Fail(key.error());
}

}  // namespace

Status runTrust(Env& env, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err) {
  VerbFlags verb("trust", err);
  std::string ids;
  verb.flags.String("ids", &ids, "",
                    "comma-separated app id patterns the key may publish (* for any run of "
                    "characters)");
  if (Status s = verb.Parse(args, 1, "catalog trust requires one public key file"); !s) return s;
  const std::vector<std::string> patterns = splitPatterns(ids);
  // An --ids value made only of commas or spaces counts as missing.
  if (patterns.empty()) return Fail("--ids is required");
  const std::string& path = verb.flags.Args()[0];
  // trust needs the whole public key file, while distrust and pin also accept a key id.
  Result<PublicKey> key = ReadPublicKeyFile(env, path);
  if (!key) return Fail(key.error());
  Result<TrustChange> change = TrustKey(env, verb.storeDir, *key, patterns);
  if (!change) return Fail(change.error());
  const std::string id = KeyIdText(key->Id);
  // Added is false when the key was already trusted, and then the old patterns are shown beside
  // the new ones.
  if (change->Added) {
    out << "trusted key " << id << " for " << joined(patterns) << "\n";
  } else {
    out << "key " << id << " may now publish " << joined(patterns) << " (was "
        << joined(change->Previous) << ")\n";
  }
  // Reported once, when this change created the policy file.
  if (change->PolicyCreated) {
    out << "wrote " << kPolicyPath
        << ": from now on this store takes only packages signed by a key it trusts\n";
  }
  return {};
}

Status runDistrust(Env& env, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err) {
  VerbFlags verb("distrust", err);
  if (Status s = verb.Parse(args, 1, "catalog distrust requires one public key file or key id");
      !s) {
    return s;
  }
  Result<KeyRef> ref = keyRefOf(env, verb.flags.Args()[0]);
  if (!ref) return Fail(ref.error());
  Result<Distrust> removed = DistrustKey(env, verb.storeDir, *ref);
  if (!removed) return Fail(removed.error());
  out << "withdrew key " << KeyIdText(ref->Id) << " (" << joined(removed->Key.IDs) << ")\n";
  // Pins are not removed with the key; each pinned app is listed with the command that repins it.
  for (const std::string& app : removed->Pinned) {
    out << "  " << app << " stays pinned to it: zpapack catalog pin " << app
        << " --key <key.pub> moves it\n";
  }
  return {};
}

Status runPin(Env& env, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err) {
  VerbFlags verb("pin", err);
  std::string keyArg;
  verb.flags.String("key", &keyArg, "", "public key file (.pub) or key id of a trusted key");
  if (Status s = verb.Parse(args, 1, "catalog pin requires one package id"); !s) return s;
  if (TrimSpace(keyArg).empty()) return Fail("--key is required");
  Result<KeyRef> ref = keyRefOf(env, keyArg);
  if (!ref) return Fail(ref.error());
  const std::string& app = verb.flags.Args()[0];
  Result<std::optional<KeyId>> previous = PinApp(env, verb.storeDir, app, *ref);
  if (!previous) return Fail(previous.error());
  // The app id is printed trimmed.
  out << "pinned " << TrimSpace(app) << " to key " << KeyIdText(ref->Id);
  // The earlier key is shown only when there was one and it differs from the new key.
  if (*previous && **previous != ref->Id) out << " (was " << KeyIdText(**previous) << ")";
  out << "\n";
  return {};
}

Status runKeys(Env& env, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err) {
  VerbFlags verb("keys", err);
  if (Status s = verb.Parse(args); !s) return s;
  Result<TrustPolicy> policy = ReadStorePolicy(env, verb.storeDir);
  if (!policy) return Fail(policy.error());
  for (const TrustedKey& key : policy->Keys) {
    out << "key " << KeyIdText(key.Key.Id) << "  " << joined(key.IDs);
    if (!key.Key.Comment.empty()) out << "  (" << key.Key.Comment << ")";
    out << "\n";
    // Under each key, every pin that matches it is listed, one scan of the pins per key.
    for (const auto& [app, pin] : policy->Pins) {
      if (pin.Is(key.Key)) out << "  pinned " << app << "\n";
    }
  }
  // Pins that name only an id are reported first. The else means such a pin is never also reported
  // as withdrawn, which covers only whole-key pins that Find no longer returns.
  for (const auto& [app, pin] : policy->Pins) {
    if (!pin.Key) {
      out << "pinned " << app << " to key " << KeyIdText(pin.Id)
          << " by its id alone: zpapack catalog pin " << app
          << " --key <key.pub> names the whole key\n";
    } else if (!policy->Find(pin)) {
      out << "pinned " << app << " to withdrawn key " << KeyIdText(pin.Id) << "\n";
    }
  }
  return {};
}

}  // namespace zpa

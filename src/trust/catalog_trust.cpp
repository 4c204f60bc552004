/*
 * Carries out the trust, distrust, pin and read verbs on a store's policy. Each verb goes through
 * holdPolicy, which locks the store, checks its directories and reads the policy. The verb then
 * changes the in-memory TrustPolicy and hands it to writePolicy, which stages the whole new text
 * and commits it. All of this happens while the LockedStore kept in HeldPolicy is still held.
 * trustedKey resolves any key a command names.
 */
#include "trust/catalog_trust.h"

#include <algorithm>

#include "core/text.h"
#include "io/files.h"
#include "io/whole_file.h"
#include "store/layout.h"
#include "store/store_files.h"

namespace zpa {

namespace {

Status noPolicy() {
  return Fail("this store has no trust policy (" + std::string(kPolicyPath) +
              "); add a key with zpapack catalog trust");
}

// A store held under its lock with its policy: an empty one when it has
// none yet, which fails unless `mayLack`.
struct HeldPolicy {
  LockedStore Store;
  TrustPolicy Policy;
  bool Existed = false;
};

// With mayLack true, a store without a policy file yields an empty policy and Existed false, which
// TrustKey reports as PolicyCreated.
Result<HeldPolicy> holdPolicy(Env& env, std::string_view storeDir, bool mayLack) {
  Result<LockedStore> store = LockStore(env, storeDir);
  if (!store) return Fail(store.error());
  if (Status s = CheckStoreDirs(env, store->Dir); !s) return Fail(s.error());
  Result<std::optional<TrustPolicy>> policy = ReadTrustPolicy(env, store->Dir);
  if (!policy) return Fail(policy.error());
  if (!*policy && !mayLack) return Fail(noPolicy().error());
  HeldPolicy held{std::move(*store), {}, policy->has_value()};
  if (*policy) held.Policy = std::move(**policy);
  return held;
}

// The trusted key `ref` names: by its id, and when a public key file
// named it, by its whole key too.
Result<const TrustedKey*> trustedKey(const TrustPolicy& policy, const KeyRef& ref) {
  const TrustedKey* key = policy.Find(ref.Id);
  if (!key) return Fail("key " + KeyIdText(ref.Id) + " is not trusted by this store");
  // When ref came from a public key file, the key bytes must match too, so a different key that
  // shares the id is refused.
  if (ref.Key && *ref.Key != key->Key.Key) {
    return Fail("key " + KeyIdText(ref.Id) +
                " is not the key this store trusts under that id: their public keys differ");
  }
  return key;
}

Status writePolicy(Env& env, const std::string& dir, const TrustPolicy& policy) {
  // Creates the trust directory first, since this may be the store's first trust file.
  if (Status s = MakeDirs(env, JoinPath(dir, kTrustDir)); !s) return Fail(s.error());
  Result<StagedFile> staged =
      StageFileWithData(env, JoinPath(dir, kPolicyPath), TrustPolicyText(policy));
  if (!staged) return Fail(staged.error());
  return staged->Commit();
}

}  // namespace

Result<TrustChange> TrustKey(Env& env, std::string_view storeDir, const PublicKey& key,
                             const std::vector<std::string>& patterns) {
  // Patterns are checked before the lock is taken, so a bad argument leaves the store untouched.
  if (patterns.empty()) return Fail("--ids must name at least one id pattern");
  for (const std::string& pattern : patterns) {
    if (Status s = CheckIDPattern(pattern); !s) return Fail(s.error());
  }
  Result<HeldPolicy> held = holdPolicy(env, storeDir, true);
  if (!held) return Fail(held.error());
  Result<std::optional<std::vector<std::string>>> previous =
      AddTrustedKey(held->Policy, key, patterns);
  if (!previous) return Fail(previous.error());
  if (Status s = writePolicy(env, held->Store.Dir, held->Policy); !s) return Fail(s.error());
  TrustChange change;
  change.PolicyCreated = !held->Existed;
  change.Added = !previous->has_value();
  if (*previous) change.Previous = std::move(**previous);
  return change;
}

Result<Distrust> DistrustKey(Env& env, std::string_view storeDir, const KeyRef& ref) {
  Result<HeldPolicy> held = holdPolicy(env, storeDir, false);
  if (!held) return Fail(held.error());
  TrustPolicy* policy = &held->Policy;
  Result<const TrustedKey*> found = trustedKey(*policy, ref);
  if (!found) return Fail(found.error());
  // Turns the const pointer from trustedKey into an iterator by its offset in Keys. The key is
  // moved into out before erase, which invalidates that pointer.
  auto it = policy->Keys.begin() + (*found - policy->Keys.data());
  Distrust out{std::move(*it), {}};
  policy->Keys.erase(it);
  // Pins are left as they are; apps pinned to the withdrawn key are only listed for the caller.
  for (const auto& [app, pin] : policy->Pins) {
    if (pin.Is(out.Key.Key)) out.Pinned.push_back(app);
  }
  if (Status s = writePolicy(env, held->Store.Dir, *policy); !s) return Fail(s.error());
  return out;
}

Result<std::optional<KeyId>> PinApp(Env& env, std::string_view storeDir, std::string_view packageID,
                                    const KeyRef& ref) {
  const std::string id(TrimSpace(packageID));
  // The id is trimmed before this check and before every later use.
  if (!ValidAppOrStoreID(id)) return Fail(Quote(id) + " is not an app id");
  Result<HeldPolicy> held = holdPolicy(env, storeDir, false);
  if (!held) return Fail(held.error());
  TrustPolicy* policy = &held->Policy;
  Result<const TrustedKey*> trusted = trustedKey(*policy, ref);
  if (!trusted) return Fail(trusted.error());
  const std::string keyText = KeyIdText(ref.Id);
  // An app may be named by its package id or by its store id.
  const bool allowed =
      policy->Allows(**trusted, id) ||
      (HasPrefix(id, kStoreIDPrefix) &&
       policy->Allows(**trusted, std::string_view(id).substr(kStoreIDPrefix.size())));
  if (!allowed) {
    return Fail("key " + keyText + " may not publish " + id +
                "; allow it first with zpapack catalog trust");
  }
  // Pins are kept by store id, the row hosts fetch.
  const std::string storeID = storeSourceID(id);
  std::optional<KeyId> previous;
  if (const PinnedKey* pin = policy->PinOf(storeID)) previous = pin->Id;
  // Replaces any earlier pin for the store id; previous carries the old key id back to the caller.
  policy->Pins[storeID] = PinTo((*trusted)->Key);
  if (Status s = writePolicy(env, held->Store.Dir, *policy); !s) return Fail(s.error());
  return previous;
}

Result<TrustPolicy> ReadStorePolicy(Env& env, std::string_view storeDir) {
  Result<HeldPolicy> held = holdPolicy(env, storeDir, false);
  if (!held) return Fail(held.error());
  return std::move(held->Policy);
}

}  // namespace zpa

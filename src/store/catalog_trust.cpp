/*
 * Changes and reads a store's trust policy: the signing keys it trusts, the id patterns each key
 * may publish, and which key each app is pinned to. Every entry point goes through holdPolicy,
 * which locks the store, checks its directories and reads the policy. Each change is then edited
 * and written while that LockedStore is held. Changes are written through writePolicy, which
 * stages the whole policy text and commits it. Only TrustKey accepts a store that has no policy
 * yet; the other entry points fail with the noPolicy message.
 */
#include "store/catalog_trust.h"

#include <algorithm>

#include "core/text.h"
#include "io/files.h"
#include "io/whole_file.h"
#include "manifest/parse.h"
#include "store/catalog_files.h"
#include "store/layout.h"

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

// Existed records whether a policy file was read, so TrustKey can report a policy it is about to
// create. When there is none and mayLack is false, the error is the noPolicy text.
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

Status writePolicy(Env& env, const std::string& dir, const TrustPolicy& policy) {
  // The trust directory may not exist yet when TrustKey creates the first policy, so it is made
  // before the file is staged at its path.
  if (Status s = MakeDirs(env, JoinPath(dir, kTrustDir)); !s) return Fail(s.error());
  Result<StagedFile> staged =
      StageFileWithData(env, JoinPath(dir, kPolicyPath), TrustPolicyText(policy));
  if (!staged) return Fail(staged.error());
  return staged->Commit();
}

}  // namespace

Result<TrustChange> TrustKey(Env& env, std::string_view storeDir, const PublicKey& key,
                             const std::vector<std::string>& patterns) {
  // All patterns are checked before the lock is taken, so one bad pattern fails without touching
  // the store.
  if (patterns.empty()) return Fail("--ids must name at least one id pattern");
  for (const std::string& pattern : patterns) {
    if (Status s = CheckIDPattern(pattern); !s) return Fail(s.error());
  }
  Result<HeldPolicy> held = holdPolicy(env, storeDir, true);
  if (!held) return Fail(held.error());
  TrustPolicy* policy = &held->Policy;
  TrustChange change;
  change.PolicyCreated = !held->Existed;
  // Keys are matched by id. A different key under an id already trusted is refused. The same key
  // has its patterns replaced wholesale rather than merged, and its old patterns are returned in
  // Previous.
  auto it = std::find_if(policy->Keys.begin(), policy->Keys.end(),
                         [&](const TrustedKey& k) { return k.Key.Id == key.Id; });
  if (it == policy->Keys.end()) {
    change.Added = true;
    policy->Keys.push_back(TrustedKey{key, patterns});
  } else {
    if (it->Key.Key != key.Key) {
      return Fail("the policy trusts another key with id " + KeyIdText(key.Id) +
                  "; withdraw it first with zpapack catalog distrust " + KeyIdText(key.Id));
    }
    change.Previous = it->IDs;
    it->IDs = patterns;
    // An empty comment keeps the comment already stored.
    if (!key.Comment.empty()) it->Key.Comment = key.Comment;
  }
  if (Status s = writePolicy(env, held->Store.Dir, *policy); !s) return Fail(s.error());
  return change;
}

Result<Distrust> DistrustKey(Env& env, std::string_view storeDir, const KeyId& id) {
  Result<HeldPolicy> held = holdPolicy(env, storeDir, false);
  if (!held) return Fail(held.error());
  TrustPolicy* policy = &held->Policy;
  auto it = std::find_if(policy->Keys.begin(), policy->Keys.end(),
                         [&](const TrustedKey& k) { return k.Key.Id == id; });
  if (it == policy->Keys.end()) {
    return Fail("key " + KeyIdText(id) + " is not trusted by this store");
  }
  // The removed key is moved out before erase invalidates the iterator.
  Distrust out{std::move(*it), {}};
  policy->Keys.erase(it);
  // Pins naming the withdrawn key are not removed from the policy; they are only listed in Pinned.
  for (const auto& [app, key] : policy->Pins) {
    if (key == id) out.Pinned.push_back(app);
  }
  if (Status s = writePolicy(env, held->Store.Dir, *policy); !s) return Fail(s.error());
  return out;
}

Result<std::optional<KeyId>> PinApp(Env& env, std::string_view storeDir,
                                    std::string_view packageID, const KeyId& key) {
  const std::string id(TrimSpace(packageID));
  if (!ValidAppID(id)) return Fail(Quote(id) + " is not an app id");
  Result<HeldPolicy> held = holdPolicy(env, storeDir, false);
  if (!held) return Fail(held.error());
  TrustPolicy* policy = &held->Policy;
  // The key must be trusted and must be allowed this id by its patterns; otherwise nothing is
  // written.
  const TrustedKey* trusted = policy->Find(key);
  if (!trusted) return Fail("key " + KeyIdText(key) + " is not trusted by this store");
  if (!policy->Allows(*trusted, id)) {
    return Fail("key " + KeyIdText(key) + " may not publish " + id +
                "; allow it first with zpapack catalog trust");
  }
  std::optional<KeyId> previous;
  // An existing pin is overwritten, and its old key is returned; a first pin returns nullopt.
  if (auto pin = policy->Pins.find(id); pin != policy->Pins.end()) previous = pin->second;
  policy->Pins[id] = key;
  if (Status s = writePolicy(env, held->Store.Dir, *policy); !s) return Fail(s.error());
  return previous;
}

Result<TrustPolicy> ReadStorePolicy(Env& env, std::string_view storeDir) {
  // Even a plain read takes the lock, and it fails when the store has no policy.
  Result<HeldPolicy> held = holdPolicy(env, storeDir, false);
  if (!held) return Fail(held.error());
  return std::move(held->Policy);
}

}  // namespace zpa

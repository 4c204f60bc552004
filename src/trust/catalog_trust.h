// The verbs that keep a store's trust policy: trusting a key for id
// patterns, withdrawing it, pinning an app to another key, and reading the
// policy. Each holds the store's lock and writes trust/policy.json whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/signature_files.h"
#include "core/error.h"
#include "io/env.h"
#include "trust/trust_policy.h"

namespace zpa {

// What trusting a key did.
struct TrustChange {
  bool Added = false;                  // the key was not trusted before
  std::vector<std::string> Previous;   // its patterns before, when it was
  bool PolicyCreated = false;          // the store had no policy before
};
// Lets `key` publish the ids that match `patterns` (which replace the ones
// it had). The key's comment is kept for people. A key whose id the policy
// already uses for another key (trusted, or pinned to an app) is refused.
Result<TrustChange> TrustKey(Env& env, std::string_view storeDir, const PublicKey& key,
                             const std::vector<std::string>& patterns);

// A key as a command names it: by a public key file (its id and whole key)
// or by its id alone.
struct KeyRef {
  KeyId Id{};
  std::optional<PublicKeyBytes> Key;
};

// What withdrawing a key did.
struct Distrust {
  TrustedKey Key;
  std::vector<std::string> Pinned;  // the apps still pinned to it
};
// Withdraws the trusted key `ref` names: it may publish nothing more. The apps pinned to it
// stay pinned until `PinApp` moves them, so that no other key takes them
// over meanwhile.
Result<Distrust> DistrustKey(Env& env, std::string_view storeDir, const KeyRef& ref);

// Pins the app `packageID` (by its store id) to the whole key of the
// trusted key `ref` names, which the policy must trust for that id; returns
// the id of the key it was pinned to before, if any.
Result<std::optional<KeyId>> PinApp(Env& env, std::string_view storeDir, std::string_view packageID,
                                    const KeyRef& ref);

// The store's policy; fails when it has none.
Result<TrustPolicy> ReadStorePolicy(Env& env, std::string_view storeDir);

}  // namespace zpa

// The store's trust policy (trust/policy.json): the public keys allowed to
// publish, the app ids each may publish, and the key each app is pinned to
// since its first signed import. It holds public keys only. Once a store has
// one, an import must be signed by a key that may publish the app's id and,
// for an app already pinned, by the key it is pinned to.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/signature_files.h"
#include "codec/signing.h"
#include "core/error.h"
#include "io/env.h"

namespace zpa {

// The most bytes of a policy file: thousands of keys and pins fit.
inline constexpr size_t kPolicyFileMax = 16 << 20;

// An id pattern: 1 to 64 lower-case letters, digits, ".", "_", "-" and "*",
// where "*" stands for any run of characters ("com.example.*").
bool ValidIDPattern(std::string_view pattern);
// ValidIDPattern as a Status, whose error says what a pattern may hold.
Status CheckIDPattern(std::string_view pattern);
bool IDPatternMatches(std::string_view pattern, std::string_view id);

// Whether `id` names an app: a package id, or a store id ("zorva." and a
// package id, which may make it longer than a package id may be).
bool ValidAppOrStoreID(std::string_view id);

struct TrustedKey {
  PublicKey Key;                   // its Comment, from its file, is for people
  std::vector<std::string> IDs;    // the id patterns it may publish
};

// The key an app is pinned to, named by its whole public key: a key id is
// only 8 bytes its key's maker chose, and another key may carry it too. A
// pin that an older policy named by its id alone, while the policy no longer
// held that key, or two older pins of one store id that disagree, have no
// Key: no key may publish the app until `catalog pin` names one.
struct PinnedKey {
  KeyId Id{};
  std::optional<PublicKeyBytes> Key;

  bool Is(const PublicKey& key) const { return Key && Id == key.Id && *Key == key.Key; }
  friend bool operator==(const PinnedKey&, const PinnedKey&) = default;
};
PinnedKey PinTo(const PublicKey& key);

struct TrustPolicy {
  std::vector<TrustedKey> Keys;             // in key id order, one per key id
  std::map<std::string, PinnedKey> Pins;    // store id -> the key it is pinned to

  // The trusted key with id `id` (no two have one id).
  const TrustedKey* Find(const KeyId& id) const;
  // The trusted key that is `pin`'s, whole.
  const TrustedKey* Find(const PinnedKey& pin) const;
  // The pin of the app whose store id (storeSourceID) is `storeID`.
  const PinnedKey* PinOf(std::string_view storeID) const;
  // Whether a key the policy trusts may publish `packageID` by its patterns.
  bool Allows(const TrustedKey& key, std::string_view packageID) const;
  // What else in the policy already uses `key`'s id with other key bytes,
  // a trusted key or an app's pin, said for a message; empty when nothing.
  std::string OtherKeyWithId(const PublicKey& key) const;
};

// Decodes a policy file's text; `name` is how messages call the file.
Result<TrustPolicy> ParseTrustPolicy(std::string_view text, std::string_view name);
// The file's text in the tool's JSON layout, keys in key id order, pins in
// id order, with a final line feed.
std::string TrustPolicyText(const TrustPolicy& policy);

// The policy of the store directory `dir`, or nothing when it has none.
Result<std::optional<TrustPolicy>> ReadTrustPolicy(Env& env, const std::string& dir);

// Lets `key` publish the ids that match `patterns` in `policy` (replacing
// the ones it had; its comment, when it has one, replaces the one kept);
// returns its patterns before, or nothing when it is new. A key whose id
// the policy already uses for other key bytes, trusted or pinned, is
// refused: signatures name their key by its id.
Result<std::optional<std::vector<std::string>>> AddTrustedKey(
    TrustPolicy& policy, const PublicKey& key, const std::vector<std::string>& patterns);

// The trusted key that made a signature naming the key id `signer`, if it
// may publish `packageID` under `policy`: the policy trusts it, one of its
// patterns matches, and the app's store id is pinned to that very key or to
// none. Fails with one line naming the id and the key ids.
Result<const TrustedKey*> AuthorizePublisher(const TrustPolicy& policy, std::string_view packageID,
                                             const KeyId& signer);

// Whether `sig`, the published signature `sigRel` of the package of the app
// whose store id is `storeID` (package id `packageID`), is made by the key the
// app is pinned to and signs `digest` (the package's BLAKE2b-512; when null,
// only the key is judged). The error is a line of catalog check's, without
// the app in front.
Status CheckPublishedSignature(const TrustPolicy& policy, const std::string& storeID,
                               const std::string& packageID, const std::string& sigRel,
                               const Signature& sig, const Blake2bDigest* digest);

}  // namespace zpa

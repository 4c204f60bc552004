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

struct TrustedKey {
  PublicKey Key;                   // its Comment, from its file, is for people
  std::vector<std::string> IDs;    // the id patterns it may publish
};

struct TrustPolicy {
  std::vector<TrustedKey> Keys;           // in key id order, one per key id
  std::map<std::string, KeyId> Pins;      // package id -> the key it is pinned to

  const TrustedKey* Find(const KeyId& id) const;
  // Whether a key the policy trusts may publish `packageID` by its patterns.
  bool Allows(const TrustedKey& key, std::string_view packageID) const;
};

// The key id as KeyIdText writes it (16 hexadecimal digits, either case).
std::optional<KeyId> ParseKeyIdText(std::string_view text);

// Decodes a policy file's text; `name` is how messages call the file.
Result<TrustPolicy> ParseTrustPolicy(std::string_view text, std::string_view name);
// The file's text in the tool's JSON layout, keys in key id order, pins in
// id order, with a final line feed.
std::string TrustPolicyText(const TrustPolicy& policy);

// The policy of the store directory `dir`, or nothing when it has none.
Result<std::optional<TrustPolicy>> ReadTrustPolicy(Env& env, const std::string& dir);

// Whether the key `signer` may publish `packageID` under `policy`: the
// policy trusts it, one of its patterns matches, and the app is pinned to it
// or to no key. Fails with one line naming the id and the key ids.
Status AuthorizePublisher(const TrustPolicy& policy, std::string_view packageID,
                          const KeyId& signer);

// Whether `sig`, the published signature `sigRel` of `packageID`'s
// package, is made by the key the app is pinned to and signs `digest` (the
// package's BLAKE2b-512; when null, only the key is judged). The error is a
// line of catalog check's, without the app in front.
Status CheckPublishedSignature(const TrustPolicy& policy, const std::string& packageID,
                               const std::string& sigRel, const Signature& sig,
                               const Blake2bDigest* digest);

}  // namespace zpa

// Signing a store: the bins list the files of each app index.json lists
// (trust/bins/), the top file trust/snapshot.json lists the store-wide files
// and the bins under a version one higher than the last one and an expiry,
// and trust/snapshot.json.minisig signs it; they are put in place together,
// the top file last. No package is read: its digest is its detail file's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/signing.h"
#include "core/error.h"
#include "core/stream.h"
#include "io/env.h"
#include "trust/snapshot.h"

namespace zpa {

struct SnapshotSignOptions {
  // The secret key's file, which must lie outside the store (empty: not
  // looked at).
  std::string keyPath;
  // Seconds from now until the snapshot expires.
  int64_t lifetime = kSnapshotLifetimeDefault;
  // Told the bytes of the files digested so far (the total is not known:
  // 0).
  Progress progress;
};

struct SignedSnapshot {
  int64_t Version = 0;
  int64_t Files = 0;  // files vouched for: listed, or a package a listed detail file names
  int64_t Bytes = 0;  // their total size
  std::string Expires;
  KeyId SignedBy{};
};

// Under the store's lock: walks the files the store serves (WalkServedFiles)
// and digests those of no app's kind, streams index.json's rows and digests
// the files each names (AppFiles), reading each small file once, and writes
// the changed bins, the snapshot and its signature by `key` as one change. Files of an app's kind
// that no row names (an earlier version's package, say) are not listed. Refuses, writing nothing, a
// link or another file that is not regular in the tree, a secret key file anywhere in the store but
// among the packages, a key file that lies inside it, and an existing snapshot that cannot be read
// (the line says how to start again); one of the earlier single-file form is replaced, its version
// carried on. Times come from env.Now().
Result<SignedSnapshot> SignSnapshot(Env& env, std::string_view storeDir, const SecretKey& key,
                                    const SnapshotSignOptions& options = {});

// "timestamp:<unix>\tfile:snapshot.json\tversion:<n>\texpires:<time>", the
// trusted comment of a snapshot's signature.
std::string SnapshotTrustedComment(std::time_t now, const StoreSnapshot& snapshot);

}  // namespace zpa

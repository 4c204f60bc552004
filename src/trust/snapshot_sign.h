// Signing a store: trust/snapshot.json lists every file the store serves
// with its size and SHA-256, under a version one higher than the last one
// and an expiry, and trust/snapshot.json.minisig signs it; the two are put
// in place together, last.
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
  // Told the bytes of the files digested so far, of their total.
  Progress progress;
};

struct SignedSnapshot {
  int64_t Version = 0;
  int64_t Files = 0;  // files listed
  int64_t Bytes = 0;  // their total size
  std::string Expires;
  KeyId SignedBy{};
};

// Under the store's lock: walks the files the store serves (ListServedFiles),
// digests each and writes the snapshot and its signature by `key`, as one
// change. Refuses, writing nothing, a link or another file that is not
// regular in the tree, a secret key file anywhere in the store, a key file
// that lies inside it, and an existing snapshot that cannot be read (the
// line says how to start again). Times come from env.Now().
Result<SignedSnapshot> SignSnapshot(Env& env, std::string_view storeDir, const SecretKey& key,
                                    const SnapshotSignOptions& options = {});

// "timestamp:<unix>\tfile:snapshot.json\tversion:<n>\texpires:<time>", the
// trusted comment of a snapshot's signature.
std::string SnapshotTrustedComment(std::time_t now, const StoreSnapshot& snapshot);

}  // namespace zpa

// catalog check's comparison of a store with its signed snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "codec/signature_files.h"
#include "io/env.h"
#include "store/import.h"

namespace zpa {

// Compares the store directory `dir` (absolute, locked) with its
// trust/snapshot.json when there is one: every file the store serves
// (ListServedFiles) must be listed with its size and SHA-256, every listed
// file must exist, and the snapshot must not have expired. With `keys`, its
// signature must verify against one of them and its version reach
// `minVersion` (a lower one is a rollback), and a store without a snapshot
// is a problem. Without keys the signature is not looked at. `known` holds
// the digests already taken (by cleaned path), which are not taken again.
// Appends one line per problem, naming the file.
void CheckSnapshot(Env& env, const std::string& dir, const std::vector<PublicKey>& keys,
                   int64_t minVersion, const std::map<std::string, FileDigest>& known,
                   std::vector<std::string>& problems);

}  // namespace zpa

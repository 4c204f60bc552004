// catalog check's comparison of a store with its signed snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/file_digest.h"
#include "codec/signature_files.h"
#include "io/env.h"
#include "trust/snapshot.h"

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
// The parts of that check that a check over HTTP shares.
//
// The problem lines: a served file that differs from its listing ("what"
// says how), one the snapshot does not list, a listed file the store lacks,
// and a store or snapshot without its signed file.
std::string SnapshotChangedLine(const std::string& path, const std::string& what);
std::string NotInSnapshotLine(const std::string& path);
std::string MissingFromStoreLine(const std::string& path);
std::string SnapshotMissingLine();
std::string SnapshotSignatureMissingLine();
// Checks the signature file's text `sigText` of the snapshot `text` against
// `keys`; appends a problem when it does not verify.
void VerifySnapshotSignature(std::string_view text, std::string_view sigText,
                             const std::vector<PublicKey>& keys,
                             std::vector<std::string>& problems);
// Parses the snapshot and judges its expiry (by env.Now()) and, `withKeys`,
// its version against `minVersion`; nothing when it does not parse.
std::optional<StoreSnapshot> JudgeSnapshot(Env& env, std::string_view text, bool withKeys,
                                           int64_t minVersion, std::vector<std::string>& problems);

void CheckSnapshot(Env& env, const std::string& dir, const std::vector<PublicKey>& keys,
                   int64_t minVersion, const std::map<std::string, FileDigest>& known,
                   std::vector<std::string>& problems);

}  // namespace zpa

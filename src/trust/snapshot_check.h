// The parts of catalog check's judgement of a signed snapshot that a check
// of a store directory and one over HTTP share (catalog/snapshot_chain.h).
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
// its version against `minVersion`; nothing when it does not parse (one of
// the earlier single-file form is one line saying to sign again).
std::optional<StoreSnapshot> JudgeSnapshot(Env& env, std::string_view text, bool withKeys,
                                           int64_t minVersion, std::vector<std::string>& problems);

}  // namespace zpa

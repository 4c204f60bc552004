// The judgement of trust/snapshot.json that a check of a store directory and
// one over HTTP share: its signature, its version and expiry, and the lines.
#include "trust/snapshot_check.h"

#include <sys/stat.h>

#include <set>

#include "codec/blake2b.h"
#include "codec/file_digest.h"
#include "codec/signing.h"
#include "io/bounded_read.h"
#include "io/files.h"
#include "store/layout.h"
#include "trust/snapshot.h"
#include "trust/snapshot_files.h"

namespace zpa {

namespace {

// Added to lines where signing again is the whole remedy: a missing snapshot or signature, or an
// expired one.
constexpr std::string_view kResign = " (run zpapack catalog sign)";
// A file changed or added since signing may be an intruder's: signing now
// would vouch for it.
constexpr std::string_view kResignIfYours =
    " (if you changed the store yourself, run zpapack catalog sign; if not, find out who did "
    "before you sign)";

}  // namespace

// A newer index.json is reported against the snapshot as a whole, asking who changed it before
// signing; any other path names itself and says how it changed.
std::string SnapshotChangedLine(const std::string& path, const std::string& what) {
  if (path == kIndexFileName) {
    return std::string(kSnapshotPath) + ": snapshot is older than index.json" +
           std::string(kResignIfYours);
  }
  return path + ": changed after the store was signed: " + what;
}

std::string NotInSnapshotLine(const std::string& path) {
  return path + ": not in the snapshot: added after the store was signed" +
         std::string(kResignIfYours);
}

std::string MissingFromStoreLine(const std::string& path) {
  return path + ": listed in the snapshot but missing from the store";
}

std::string SnapshotMissingLine() {
  return std::string(kSnapshotPath) + " is missing: the store is not signed" + std::string(kResign);
}

std::string SnapshotSignatureMissingLine() {
  return std::string(kSnapshotSignaturePath) + " is missing: the snapshot is not signed" +
         std::string(kResign);
}

// Parses the signature, picks its key from `keys` through SigningKey, then verifies the
// BLAKE2b-512 digest of the whole snapshot text; the first failing step adds one problem and
// stops.
void VerifySnapshotSignature(std::string_view text, std::string_view sigText,
                             const std::vector<PublicKey>& keys,
                             std::vector<std::string>& problems) {
  const std::string name(kSnapshotSignaturePath);
  Result<Signature> sig = ParseSignature(sigText, name);
  if (!sig) return problems.push_back(sig.error().message());
  Result<const PublicKey*> key = SigningKey(keys, *sig, name);
  if (!key) return problems.push_back(key.error().message());
  Blake2b512 hash;
  hash.Update(text);
  if (Status s = VerifyDigest(**key, *sig, hash.Finish(), name); !s) {
    problems.push_back(s.error().message());
  }
}

std::optional<StoreSnapshot> JudgeSnapshot(Env& env, std::string_view text, bool withKeys,
                                           int64_t minVersion, std::vector<std::string>& problems) {
  const std::string name(kSnapshotPath);
  // The earlier form is told from its head, without building it.
  if (Result<SnapshotHead> head = PeekSnapshot(text);
      head && head->Schema == kSingleFileSnapshotSchema) {
    problems.push_back(name + ": " + SingleFileSnapshotLine());
    return std::nullopt;
  }
  Result<StoreSnapshot> snapshot = ParseSnapshot(text);
  if (!snapshot) {
    problems.push_back(name + ": " + snapshot.error().message());
    return std::nullopt;
  }
  // The rollback test applies only when checking with keys; minVersion comes from the caller.
  if (withKeys && snapshot->Version < minVersion) {
    problems.push_back(name + ": version " + std::to_string(snapshot->Version) +
                       " is older than version " + std::to_string(minVersion) +
                       ", the least accepted: a rollback to an earlier snapshot");
  }
  // Dereferenced without a check, since ParseSnapshot has already required Expires to be in this
  // form. Equality counts as expired: at the exact expiry second the snapshot is refused.
  if (env.Now() >= *ParseUTC(snapshot->Expires)) {
    problems.push_back(name + ": expired at " + snapshot->Expires + std::string(kResign));
  }
  // Version and expiry problems do not withhold the snapshot: the caller still gets it to compare
  // the files.
  return std::move(*snapshot);
}

}  // namespace zpa

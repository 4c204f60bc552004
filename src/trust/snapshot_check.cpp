// catalog check against trust/snapshot.json: its signature (with keys), its
// version and expiry, then every served file against its listing.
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

constexpr std::string_view kResign = " (run zpapack catalog sign)";
// A file changed or added since signing may be an intruder's: signing now
// would vouch for it.
constexpr std::string_view kResignIfYours =
    " (if you changed the store yourself, run zpapack catalog sign; if not, find out who did "
    "before you sign)";

// The snapshot's bytes, or nothing with the problem said.
std::optional<std::string> readSnapshot(Env& env, const std::string& dir, bool required,
                                        std::vector<std::string>& problems) {
  const std::string name(kSnapshotPath);
  Result<struct stat> st = Lstat(env, JoinPath(dir, name));
  if (!st) {
    if (!st.error().IsNotFound()) {
      problems.push_back(st.error().message());
    } else if (required) {
      problems.push_back(SnapshotMissingLine());
    }
    return std::nullopt;
  }
  if (!S_ISREG(st->st_mode)) {
    problems.push_back(name + " is not a regular file");
    return std::nullopt;
  }
  Result<std::string> text =
      ReadBounded(env, JoinPath(dir, name), kSnapshotMax, LastLink::Refuse, name);
  if (!text) {
    problems.push_back(text.error().message());
    return std::nullopt;
  }
  return std::move(*text);
}

// Whether the signature beside the snapshot verifies against one of `keys`.
void checkSignature(Env& env, const std::string& dir, std::string_view text,
                    const std::vector<PublicKey>& keys, std::vector<std::string>& problems) {
  const std::string name(kSnapshotSignaturePath);
  const std::string path = JoinPath(dir, name);
  Result<struct stat> st = Lstat(env, path);
  if (!st) {
    problems.push_back(st.error().IsNotFound() ? SnapshotSignatureMissingLine()
                                               : st.error().message());
    return;
  }
  if (!S_ISREG(st->st_mode)) return problems.push_back(name + " is not a regular file");
  Result<std::string> sigText = ReadBounded(env, path, kSignatureFileMax, LastLink::Refuse, name);
  if (!sigText) return problems.push_back(sigText.error().message());
  VerifySnapshotSignature(text, *sigText, keys, problems);
}

// Every served file against the snapshot's listing.
void compareFiles(Env& env, const std::string& dir, const StoreSnapshot& snapshot,
                  const std::map<std::string, FileDigest>& known,
                  std::vector<std::string>& problems) {
  Result<ServedTree> tree = ListServedFiles(env, dir);
  if (!tree) return problems.push_back(tree.error().message());
  std::map<std::string_view, const SnapshotFile*> listed;
  for (const SnapshotFile& file : snapshot.Files) listed[file.Path] = &file;
  std::set<std::string_view> present;
  for (const ServedFault& fault : tree->Faults) {
    problems.push_back(fault.Line);
    present.insert(fault.Path);
  }
  auto changed = [&](const std::string& path, const std::string& what) {
    problems.push_back(SnapshotChangedLine(path, what));
  };
  for (const ServedFile& served : tree->Files) {
    present.insert(served.Path);
    auto found = listed.find(served.Path);
    if (found == listed.end()) {
      problems.push_back(NotInSnapshotLine(served.Path));
      continue;
    }
    const SnapshotFile& want = *found->second;
    if (served.Size != want.Size) {
      changed(served.Path, std::to_string(served.Size) + " bytes, the snapshot says " +
                               std::to_string(want.Size));
      continue;
    }
    std::string sha256;
    auto taken = known.find(served.Path);
    if (taken != known.end() && taken->second.Size == served.Size) {
      sha256 = taken->second.SHA256;
    } else {
      Result<FileDigest> digest = DigestFile(env, JoinPath(dir, served.Path));
      if (!digest) {
        problems.push_back(served.Path + ": " + digest.error().message());
        continue;
      }
      if (digest->Size != want.Size) {
        changed(served.Path, std::to_string(digest->Size) + " bytes, the snapshot says " +
                                 std::to_string(want.Size));
        continue;
      }
      sha256 = digest->SHA256;
    }
    if (sha256 != want.SHA256) {
      changed(served.Path, "SHA-256 " + sha256 + ", the snapshot says " + want.SHA256);
    }
  }
  for (const SnapshotFile& file : snapshot.Files) {
    if (!present.contains(file.Path)) {
      problems.push_back(MissingFromStoreLine(file.Path));
    }
  }
}

}  // namespace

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
  Result<StoreSnapshot> snapshot = ParseSnapshot(text);
  if (!snapshot) {
    problems.push_back(name + ": " + snapshot.error().message());
    return std::nullopt;
  }
  if (withKeys && snapshot->Version < minVersion) {
    problems.push_back(name + ": version " + std::to_string(snapshot->Version) +
                       " is older than version " + std::to_string(minVersion) +
                       ", the least accepted: a rollback to an earlier snapshot");
  }
  if (env.Now() >= *ParseUTC(snapshot->Expires)) {
    problems.push_back(name + ": expired at " + snapshot->Expires + std::string(kResign));
  }
  return std::move(*snapshot);
}

void CheckSnapshot(Env& env, const std::string& dir, const std::vector<PublicKey>& keys,
                   int64_t minVersion, const std::map<std::string, FileDigest>& known,
                   std::vector<std::string>& problems) {
  std::optional<std::string> text = readSnapshot(env, dir, !keys.empty(), problems);
  if (!text) return;
  if (!keys.empty()) checkSignature(env, dir, *text, keys, problems);
  std::optional<StoreSnapshot> snapshot =
      JudgeSnapshot(env, *text, !keys.empty(), minVersion, problems);
  if (snapshot) compareFiles(env, dir, *snapshot, known, problems);
}

}  // namespace zpa

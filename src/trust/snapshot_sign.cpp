#include "trust/snapshot_sign.h"

#include <sodium.h>

#include <limits>

#include "codec/blake2b.h"
#include "codec/file_digest.h"
#include "codec/sha256.h"
#include "codec/signature_files.h"
#include "io/files.h"
#include "io/made_dirs.h"
#include "io/staged_commit.h"
#include "io/whole_file.h"
#include "store/store_files.h"
#include "trust/snapshot_files.h"

namespace zpa {

namespace {

// The version of the snapshot in place, or 0 when there is none.
Result<int64_t> previousVersion(Env& env, const std::string& dir) {
  const std::string path = JoinPath(dir, kSnapshotPath);
  auto startAgain = [&](const Error& why) {
    return Fail(std::string(kSnapshotPath) + ": " + why.message() +
                "; to start again at version 1, remove it and " +
                std::string(kSnapshotSignaturePath));
  };
  Result<struct stat> st = Lstat(env, path);
  if (!st) {
    if (st.error().IsNotFound()) return 0;
    return Fail(st.error());
  }
  Result<std::string> text = ReadRegularFile(env, path, kSnapshotMax);
  if (!text) return startAgain(text.error());
  Result<StoreSnapshot> snapshot = ParseSnapshot(*text);
  if (!snapshot) return startAgain(snapshot.error());
  if (snapshot->Version == std::numeric_limits<int64_t>::max()) {
    return startAgain(Error("version " + std::to_string(snapshot->Version) + " is the last one"));
  }
  return snapshot->Version;
}

// The digest of one served file. A small file is read whole and looked at:
// a secret key file is refused.
Result<FileDigest> digestServed(Env& env, const std::string& dir, const ServedFile& served) {
  const std::string path = JoinPath(dir, served.Path);
  if (served.Size <= static_cast<int64_t>(kKeyFileMax)) {
    Result<std::string> text = ReadRegularFile(env, path, kKeyFileMax);
    if (!text) return Fail(text.error());
    if (text->size() <= kKeyFileMax) {
      const bool secret = LooksLikeSecretKey(*text);
      FileDigest digest{HexDigest(Sha256Of(*text)), static_cast<int64_t>(text->size())};
      sodium_memzero(text->data(), text->size());
      if (secret) return Fail(SecretKeyFileInStore(served.Path));
      return digest;
    }
  }
  return DigestFile(env, path);
}

Status checkLifetime(int64_t lifetime) {
  if (lifetime <= 0 || lifetime > kSnapshotLifetimeMax) {
    return Fail("a snapshot's lifetime must be more than 0 and at most " +
                std::to_string(kSnapshotLifetimeMax / kDay) + " days");
  }
  return {};
}

// The served files of the store directory `dir` as a snapshot lists them,
// each read and digested once; `progress` is told the bytes read of all.
Result<std::vector<SnapshotFile>> digestServedFiles(Env& env, const std::string& dir,
                                                    const Progress& progress) {
  Result<ServedTree> tree = ListServedFiles(env, dir);
  if (!tree) return Fail(tree.error());
  if (!tree->Faults.empty()) return Fail(tree->Faults.front().Line);
  int64_t total = 0;
  for (const ServedFile& file : tree->Files) total += file.Size;
  std::vector<SnapshotFile> files;
  int64_t done = 0;
  for (const ServedFile& file : tree->Files) {
    Result<FileDigest> digest = digestServed(env, dir, file);
    if (!digest) return Fail(digest.error());
    files.push_back(SnapshotFile{file.Path, digest->Size, digest->SHA256});
    done += file.Size;
    if (progress) progress(done, total);
  }
  return files;
}

// The snapshot's text, within the limit a reader holds it to.
Result<std::string> snapshotTextWithin(const StoreSnapshot& snapshot) {
  std::string text = SnapshotText(snapshot);
  if (text.size() > kSnapshotMax) {
    return Fail("the snapshot of " + std::to_string(snapshot.Files.size()) +
                " files would be larger than " + std::to_string(kSnapshotMax) + " bytes");
  }
  return text;
}

Result<Signature> signSnapshotText(const SecretKey& key, std::time_t now,
                                   const StoreSnapshot& snapshot, std::string_view text) {
  Blake2b512 hash;
  hash.Update(text);
  return SignDigest(key, hash.Finish(), SnapshotTrustedComment(now, snapshot),
                    "signature from zpapack key " + KeyIdText(key.Id));
}

// The snapshot and its signature, put in place together; trust/ is made
// when missing, and removed again if they cannot be.
Status writeSnapshotPair(Env& env, const std::string& dir, const std::string& text,
                         const Signature& sig) {
  // trust/, when made here, goes again if the snapshot does not land.
  MadeDirs made(env);
  if (Status s = made.Make(JoinPath(dir, kTrustDir)); !s) return Fail(s.error());
  Result<StagedFile> staged = StageFileWithData(env, JoinPath(dir, kSnapshotPath), text);
  if (!staged) return Fail(staged.error());
  Result<StagedFile> stagedSig =
      StageFileWithData(env, JoinPath(dir, kSnapshotSignaturePath), SignatureText(sig));
  if (!stagedSig) return Fail(stagedSig.error());
  if (Status s = CommitStaged(env, {&*staged, &*stagedSig}); !s) return Fail(s.error());
  made.Keep();
  return {};
}

}  // namespace

std::string SnapshotTrustedComment(std::time_t now, const StoreSnapshot& snapshot) {
  return "timestamp:" + std::to_string(static_cast<long long>(now)) +
         "\tfile:snapshot.json\tversion:" + std::to_string(snapshot.Version) +
         "\texpires:" + snapshot.Expires;
}

Result<SignedSnapshot> SignSnapshot(Env& env, std::string_view storeDir, const SecretKey& key,
                                    const SnapshotSignOptions& options) {
  if (Status s = checkLifetime(options.lifetime); !s) return Fail(s.error());
  Result<LockedStore> store = LockStore(env, storeDir);
  if (!store) return Fail(store.error());
  const std::string& dir = store->Dir;
  if (!options.keyPath.empty()) {
    if (Status s = CheckSecretKeyOutsideStore(env, options.keyPath, dir); !s) {
      return Fail(s.error());
    }
  }
  Result<int64_t> previous = previousVersion(env, dir);
  if (!previous) return Fail(previous.error());
  Result<std::vector<SnapshotFile>> files = digestServedFiles(env, dir, options.progress);
  if (!files) return Fail(files.error());

  const std::time_t now = env.Now();
  StoreSnapshot snapshot;
  snapshot.Version = *previous + 1;
  snapshot.SignedAt = FormatUTC(now);
  snapshot.Expires = FormatUTC(now + options.lifetime);
  snapshot.Files = std::move(*files);
  Result<std::string> text = snapshotTextWithin(snapshot);
  if (!text) return Fail(text.error());
  Result<Signature> sig = signSnapshotText(key, now, snapshot, *text);
  if (!sig) return Fail(sig.error());
  if (Status s = writeSnapshotPair(env, dir, *text, *sig); !s) return Fail(s.error());

  SignedSnapshot out;
  out.Version = snapshot.Version;
  out.Files = static_cast<int64_t>(snapshot.Files.size());
  for (const SnapshotFile& file : snapshot.Files) out.Bytes += file.Size;
  out.Expires = snapshot.Expires;
  out.SignedBy = key.Id;
  return out;
}

}  // namespace zpa

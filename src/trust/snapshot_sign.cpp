#include "trust/snapshot_sign.h"

#include <sodium.h>

#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "codec/blake2b.h"
#include "codec/file_digest.h"
#include "codec/sha256.h"
#include "codec/short_hash.h"
#include "codec/signature_files.h"
#include "io/bounded_read.h"
#include "io/files.h"
#include "io/made_dirs.h"
#include "io/staged_commit.h"
#include "io/whole_file.h"
#include "store/detail_file.h"
#include "store/index_stream.h"
#include "store/layout.h"
#include "store/store_files.h"
#include "trust/snapshot_bins.h"
#include "trust/snapshot_files.h"

namespace zpa {

namespace {

// The version of the snapshot in place, or 0 when there is none. One of
// the earlier single-file form is read only for its version: signing again
// replaces it.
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
  Result<SnapshotHead> head = PeekSnapshot(*text);
  int64_t version = 0;
  if (head && head->Schema == kSingleFileSnapshotSchema && head->Version >= 1) {
    version = head->Version;
  } else {
    Result<StoreSnapshot> snapshot = ParseSnapshot(*text);
    if (!snapshot) return startAgain(snapshot.error());
    version = snapshot->Version;
  }
  if (version == std::numeric_limits<int64_t>::max()) {
    return startAgain(Error("version " + std::to_string(version) + " is the last one"));
  }
  return version;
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

// Compact names of store paths and ids, keyed afresh for each run so that
// no name in the store can be made to stand for another.
class PathKeys {
 public:
  explicit PathKeys(Env& env) { env.RandomBytes(key_.data(), key_.size()); }
  uint64_t operator()(std::string_view text) const { return ShortHash(text, key_); }

 private:
  ShortHashKey key_{};
};

// Reads a small file whole, refuses it when it is a secret key, and digests
// it; a larger one is digested as it streams.
Result<FileDigest> digestLooking(Env& env, const std::string& dir, const std::string& rel,
                                 int64_t limit, bool& looked) {
  const std::string path = JoinPath(dir, rel);
  Result<std::string> text = ReadBounded(env, path, kKeyFileMax, LastLink::Refuse, rel);
  if (!text) {
    if (!text.error().Is(ErrorKind::TooLarge)) return Fail(text.error());
    return DigestFile(env, path, nullptr, limit);
  }
  looked = true;
  const bool secret = LooksLikeSecretKey(*text);
  FileDigest digest{HexDigest(Sha256Of(*text)), static_cast<int64_t>(text->size())};
  sodium_memzero(text->data(), text->size());
  if (secret) return Fail(SecretKeyFileInStore(rel));
  if (digest.Size > limit) return Fail(rel + " is larger than " + std::to_string(limit) + " bytes");
  return digest;
}

// What the walk of the store tree gives signing.
struct WalkedStore {
  std::vector<SnapshotFile> Top;  // files of no app's kind, digested
  std::vector<int> Bins;          // the bin files in place
  // Small files of an app's kind, to be looked at unless a row names them.
  std::unordered_set<uint64_t> Unlooked;
};

// Walks the store: refuses what a snapshot cannot vouch for, and any secret
// key file among the files of no app's kind, which it digests for the top
// file; reads no package.
Result<WalkedStore> walkStore(Env& env, const std::string& dir, const PathKeys& pathKey) {
  WalkedStore out;
  Status walked = WalkServedFiles(
      env, dir,
      [&](const ServedFile& file) -> Status {
        const std::optional<StoreFileKind> kind = ClassifyStorePath(file.Path);
        if (kind == StoreFileKind::Package) return {};
        if (const int bin = BinOfPath(file.Path); bin >= 0) {
          out.Bins.push_back(bin);
          return {};
        }
        if (kind) {
          if (file.Size <= static_cast<int64_t>(kKeyFileMax))
            out.Unlooked.insert(pathKey(file.Path));
          return {};
        }
        Result<FileDigest> digest = digestServed(env, dir, file);
        if (!digest) return Fail(digest.error());
        out.Top.push_back(SnapshotFile{file.Path, digest->Size, digest->SHA256});
        return {};
      },
      [](const ServedFault& fault) -> Status { return Fail(fault.Line); });
  if (!walked) return Fail(walked.error());
  return out;
}

// The small files of an app's kind that no row named, looked at for a
// secret key: a second walk, only when there are any.
Status lookAtTheRest(Env& env, const std::string& dir, const PathKeys& pathKey,
                     std::unordered_set<uint64_t>& unlooked) {
  if (unlooked.empty()) return {};
  return WalkServedFiles(
      env, dir,
      [&](const ServedFile& file) -> Status {
        if (!unlooked.contains(pathKey(file.Path)) || !ClassifyStorePath(file.Path) ||
            ClassifyStorePath(file.Path) == StoreFileKind::Package) {
          return {};
        }
        Result<FileDigest> digest = digestServed(env, dir, file);
        return digest ? Status{} : Fail(digest.error());
      },
      [](const ServedFault& fault) -> Status { return Fail(fault.Line); });
}

// The files every row's app lists, spooled by bin; each package a detail
// file names is counted, not read. Each small file read is no longer
// `unlooked`.
struct GatheredApps {
  std::optional<BinSpool> Spool;
  int64_t Files = 0;
  int64_t Bytes = 0;
};

Result<GatheredApps> gatherApps(Env& env, const std::string& dir, const PathKeys& pathKey,
                                std::unordered_set<uint64_t>& unlooked, const Progress& progress) {
  GatheredApps out;
  Result<BinSpool> spool = BinSpool::Open(env, dir);
  if (!spool) return Fail(spool.error());
  out.Spool.emplace(std::move(*spool));
  const DetailReader reader = StoreDetailReader(env, dir);
  int64_t done = 0;
  // A store id listed twice is listed once, as a check reads it.
  std::unordered_set<uint64_t> seen;
  Result<IndexStream> index = IndexStream::Open(env, JoinPath(dir, kIndexFileName));
  if (!index) {
    // A store without index.json has no apps to list.
    if (index.error().IsNotFound()) return out;
    return Fail(index.error());
  }
  std::optional<Error> failed;
  auto each = [&](const StoreEntry& row) -> Status {
    if (!seen.insert(pathKey(row.ID)).second) return {};
    std::string detailText;
    DetailRead detail;
    if (CheckRowDetailName(row)) detail = ReadDetail(reader, row.Detail, &detailText);
        // Only a detail file a check takes for one names the app's other files.
    Result<const StoreEntry*> judged = JudgeRowDetail(row, detail);
    const StoreEntry* entry = judged ? *judged : nullptr;
    std::optional<Error> failure;
    SnapshotApp app = AppFiles(
        row, entry,
        [&](const std::string& rel, int64_t limit) -> Result<FileDigest> {
              // The detail file was read whole already.
          if (rel == row.Detail && !detailText.empty()) {
            if (detailText.size() <= kKeyFileMax) {
              unlooked.erase(pathKey(rel));
              if (LooksLikeSecretKey(detailText)) return Fail(SecretKeyFileInStore(rel));
            }
            return FileDigest{HexDigest(Sha256Of(detailText)),
                              static_cast<int64_t>(detailText.size())};
          }
          bool looked = false;
          Result<FileDigest> digest = digestLooking(env, dir, rel, limit, looked);
          if (looked) unlooked.erase(pathKey(rel));
          return digest;
        },
        [&](const std::string& rel, const Error& error) {
          if (!failure)
            failure =
                error.message().starts_with(rel) ? error : Error(rel + ": " + error.message());
        });
    if (failure) return Fail(*failure);
    for (const SnapshotFile& file : app.Files) {
      out.Files += 1;
      out.Bytes += file.Size;
      done += file.Size;
    }
    if (entry && entry->Package) {
      out.Files += 1;
      out.Bytes += entry->Package->Size;
    }
        // How much is left is not known without a second pass.
    if (progress) progress(done, 0);
    return out.Spool->Add(app);
  };
  Status rows = index->ForEach(
      [&](const StoreEntry& row) {
        if (failed) return;
        if (Status s = each(row); !s) failed = s.error();
      },
      /*last=*/true);
  if (!rows) return Fail(rows.error());
  if (failed) return Fail(*failed);
  return out;
}

// Each bin that holds an app: its text staged (and prepared, so that no
// descriptor stays open) unless the file in place holds it already, and
// its listing for the top file.
struct StagedBins {
  std::deque<StagedFile> Staged;
  std::vector<SnapshotFile> Listed;
  std::set<int> Bins;
};

Result<StagedBins> stageBins(Env& env, const std::string& dir, BinSpool& spool,
                             const std::vector<int>& inPlace) {
  StagedBins out;
  const std::set<int> present(inPlace.begin(), inPlace.end());
  Status each = spool.ForEachBin([&](const SnapshotBin& bin) -> Status {
    const std::string text = SnapshotBinText(bin);
    const std::string rel = BinPath(bin.Bin);
    out.Bins.insert(bin.Bin);
    out.Listed.push_back(
        SnapshotFile{rel, static_cast<int64_t>(text.size()), HexDigest(Sha256Of(text))});
    if (present.contains(bin.Bin)) {
      Result<std::string> old = ReadRegularFile(env, JoinPath(dir, rel), text.size() + 1);
      if (old && *old == text) return {};
    }
    Result<StagedFile> staged = StageFileWithData(env, JoinPath(dir, rel), text);
    if (!staged) return Fail(staged.error());
    if (Status s = staged->Prepare(); !s) return s;
    out.Staged.push_back(std::move(*staged));
    return {};
  });
  if (!each) return Fail(each.error());
  return out;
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

// The changed bins, the snapshot and its signature, put in place together
// (the top file and its signature last); trust/ and trust/bins/ are made
// when missing, and removed again if they cannot be. Bins no longer listed
// are removed after.
Status writeSnapshot(Env& env, const std::string& dir, StagedBins& bins, const std::string& text,
                     const Signature& sig, const std::vector<int>& inPlace) {
  std::vector<StagedFile*> files;
  for (StagedFile& bin : bins.Staged) files.push_back(&bin);
  Result<StagedFile> staged = StageFileWithData(env, JoinPath(dir, kSnapshotPath), text);
  if (!staged) return Fail(staged.error());
  Result<StagedFile> stagedSig =
      StageFileWithData(env, JoinPath(dir, kSnapshotSignaturePath), SignatureText(sig));
  if (!stagedSig) return Fail(stagedSig.error());
  files.push_back(&*staged);
  files.push_back(&*stagedSig);
  if (Status s = CommitStaged(env, files); !s) return Fail(s.error());
  for (int bin : inPlace) {
    if (bins.Bins.contains(bin)) continue;
    if (Status s = Remove(env, JoinPath(dir, BinPath(bin))); !s && !s.error().IsNotFound()) {
      return Fail(s.error());
    }
  }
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
  const PathKeys pathKey(env);
  Result<WalkedStore> walked = walkStore(env, dir, pathKey);
  if (!walked) return Fail(walked.error());
  Result<GatheredApps> apps = gatherApps(env, dir, pathKey, walked->Unlooked, options.progress);
  if (!apps) return Fail(apps.error());
  if (Status s = lookAtTheRest(env, dir, pathKey, walked->Unlooked); !s) return Fail(s.error());
  // trust/ and trust/bins/, when made here, go again if the snapshot does
  // not land.
  MadeDirs made(env);
  if (Status s = made.Make(JoinPath(dir, kSnapshotBinsDir)); !s) return Fail(s.error());
  Result<StagedBins> bins = stageBins(env, dir, *apps->Spool, walked->Bins);
  if (!bins) return Fail(bins.error());

  const std::time_t now = env.Now();
  StoreSnapshot snapshot;
  snapshot.Version = *previous + 1;
  snapshot.SignedAt = FormatUTC(now);
  snapshot.Expires = FormatUTC(now + options.lifetime);
  snapshot.Files = walked->Top;
  snapshot.Files.insert(snapshot.Files.end(), bins->Listed.begin(), bins->Listed.end());
  Result<std::string> text = snapshotTextWithin(snapshot);
  if (!text) return Fail(text.error());
  Result<Signature> sig = signSnapshotText(key, now, snapshot, *text);
  if (!sig) return Fail(sig.error());
  if (Status s = writeSnapshot(env, dir, *bins, *text, *sig, walked->Bins); !s) {
    return Fail(s.error());
  }
  made.Keep();

  SignedSnapshot out;
  out.Version = snapshot.Version;
  out.Files = static_cast<int64_t>(walked->Top.size()) + apps->Files;
  out.Bytes = apps->Bytes;
  for (const SnapshotFile& file : walked->Top) out.Bytes += file.Size;
  out.Expires = snapshot.Expires;
  out.SignedBy = key.Id;
  return out;
}

}  // namespace zpa

/*
 * Finds and judges the files of a store directory. OpenStoreDir and LockStore resolve and lock the
 * directory. StoreDirProblems checks that packages/, icons/ and trust/ are not links or other
 * files, and ListStoreFiles relies on that check before listKind reads the root, packages/ and
 * icons/. FindUnreferenced turns the rows into a sealed NameHashes set through
 * ForEachReferencedPath and keeps the listed files that set does not cover. EnclosingStore and
 * CheckSecretKeyOutsideStore walk up from a key's directory to tell whether a key would be served
 * with a store.
 */
#include "store/store_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/text.h"
#include "io/files.h"
#include "manifest/parse.h"

namespace zpa {

namespace {

// Age is the env's clock minus the whole seconds of the modification time: with now at 1000 and
// mtime at 700 the age is 300 s, under the 600 s limit, so the file is recent. An mtime in the
// future gives a negative age, which also counts as recent.
bool changedRecently(Env& env, const struct stat& st) {
  const std::time_t now = env.Now();
  const auto age = std::chrono::seconds(now - st.st_mtim.tv_sec);
  return age < kTemporaryInUse;
}

// Adds the regular files of one directory (`sub` below the store, or the
// store itself when empty) whose paths have a kind. A missing directory has
// none.
Status listKind(Env& env, const std::string& dir, std::string_view sub,
                std::vector<StoreFile>& out) {
  // Only a missing subdirectory counts as empty; a store root that cannot be listed is an error.
  const std::string path = sub.empty() ? dir : JoinPath(dir, sub);
  Result<std::vector<std::string>> names = ListDir(env, path);
  if (!names) {
    if (!sub.empty() && names.error().IsNotFound()) return {};
    return Fail(names.error());
  }
  for (const std::string& name : *names) {
    const std::string rel = sub.empty() ? name : std::string(sub) + "/" + name;
    // Names without a store kind are dropped before any stat, so foreign files cost nothing.
    std::optional<StoreFileKind> kind = ClassifyStorePath(rel);
    if (!kind) continue;
    // Lstat, not Stat, so a link is seen as a link and skipped by the regular-file test below; a
    // name removed since the listing is skipped too.
    Result<struct stat> st = Lstat(env, JoinPath(dir, rel));
    if (!st) {
      if (st.error().IsNotFound()) continue;
      return Fail(st.error());
    }
    if (!S_ISREG(st->st_mode)) continue;
    // Recent is only worked out for temporary files; every other kind keeps false.
    const bool recent = *kind == StoreFileKind::Temporary && changedRecently(env, *st);
    out.push_back(StoreFile{*kind, rel, static_cast<int64_t>(st->st_size), recent});
  }
  return {};
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why a secret key is refused in a store, as the messages say it.
constexpr std::string_view kSecretKeyNeverInStore = "a secret key never goes in a store";

// Whether `dir` holds any of a store's own names: index.json (of any type),
// or a packages/, icons/ or trust/ directory.
bool holdsStoreNames(Env& env, const std::string& dir) {
  // index.json is looked for with Lstat, so a link or a file of any type counts. The directories
  // go through Stat, so only something that resolves to a directory counts.
  if (Lstat(env, JoinPath(dir, kIndexFileName))) return true;
  for (std::string_view sub : {kPackagesDir, kIconsDir, kTrustDir}) {
    Result<struct stat> st = Stat(env, JoinPath(dir, sub));
    if (st && S_ISDIR(st->st_mode)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> OpenStoreDir(Env& env, std::string_view storeDir) {
  // Surrounding spaces are trimmed first, so an argument of only spaces gets the "required" error
  // rather than a stat of the current directory.
  const std::string_view trimmed = TrimSpace(storeDir);
  if (trimmed.empty()) return Fail("store directory is required");
  Result<std::string> dir = AbsolutePath(env, std::string(trimmed));
  if (!dir) return Fail(dir.error());
  Result<struct stat> st = Stat(env, *dir);
  if (!st) return Fail(st.error());
  if (!S_ISDIR(st->st_mode)) return Fail(*dir + " is not a directory");
  return dir;
}

Result<LockedStore> LockStore(Env& env, std::string_view storeDir) {
  Result<std::string> dir = OpenStoreDir(env, storeDir);
  if (!dir) return Fail(dir.error());
  // The lock file travels in the LockedStore, and the lock is held for as long as that value
  // lives.
  Result<File> lock = LockDir(env, *dir);
  if (!lock) return Fail(lock.error());
  return LockedStore{std::move(*dir), std::move(*lock)};
}

std::vector<std::string> StoreDirProblems(Env& env, const std::string& dir) {
  std::vector<std::string> problems;
  for (std::string_view sub : {kPackagesDir, kIconsDir, kTrustDir}) {
    // Lstat, so a link named packages, icons or trust is reported as a link instead of being
    // followed out of the store.
    Result<struct stat> st = Lstat(env, JoinPath(dir, sub));
    if (!st) {
      // Nothing there yet, or no store directory at all (that fault is
      // reported where the store is used).
      const int err = st.error().SysErrno();
      // ENOTDIR arises when `dir` itself is not a directory; like ENOENT it is left to whoever
      // uses the store.
      if (err != ENOENT && err != ENOTDIR) problems.push_back(st.error().message());
      continue;
    }
    if (S_ISDIR(st->st_mode)) continue;
    const std::string_view fault =
        S_ISLNK(st->st_mode) ? " is a symbolic link" : " is not a directory";
    problems.push_back(std::string(sub) + std::string(fault) + ": a store's " + std::string(sub) +
                       "/ must be a directory of its own");
  }
  return problems;
}

Status CheckStoreDirs(Env& env, const std::string& dir) {
  std::vector<std::string> problems = StoreDirProblems(env, dir);
  // Only the first problem becomes the failure; the others are dropped.
  if (!problems.empty()) return Fail(std::move(problems.front()));
  return {};
}

Result<std::optional<std::string>> EnclosingStore(Env& env, const std::string& path) {
  Result<std::string> absolute = AbsolutePath(env, path);
  if (!absolute) return Fail(absolute.error());
  const std::string home = DirName(*absolute);
  // The lexical walk starts at the directory the path goes into, not at the path, and stops once
  // DirName no longer shortens the name (the root).
  for (std::string dir = home;; dir = DirName(dir)) {
    if (holdsStoreNames(env, dir)) return std::optional<std::string>(dir);
    if (DirName(dir) == dir) break;
  }
  // Through a link on the way the path lies elsewhere: up from the nearest
  // directory that exists, through "..", which the system resolves after
  // the links.
  std::string at = home;
  Result<struct stat> here = Stat(env, at);
  // Climbs to the nearest directory that exists. Not-found and ENOTDIR only move the search up;
  // any other stat error fails. With no existing directory up to the root there is no store.
  while (!here || !S_ISDIR(here->st_mode)) {
    if (!here && !here.error().IsNotFound() && here.error().SysErrno() != ENOTDIR) {
      return Fail(here.error());
    }
    if (DirName(at) == at) return std::optional<std::string>();
    at = DirName(at);
    here = Stat(env, at);
  }
  // The second search starts from that existing directory and uses the same store-name test.
  return FindUpward(env, at, [&](const std::string& dir, const struct stat&) {
    return holdsStoreNames(env, dir);
  });
}

Status CheckSecretKeyOutsideStore(Env& env, const std::string& keyPath,
                                  std::optional<std::string_view> store) {
  // A key still to be written cannot be compared by inode, so it is checked against every store
  // found by name on the way up.
  if (!store) {
    Result<std::optional<std::string>> enclosing = EnclosingStore(env, keyPath);
    if (!enclosing) return Fail(enclosing.error());
    if (*enclosing) {
      return Fail(keyPath + " would lie in the store directory " + **enclosing +
                  ", which a web server serves; keep secret keys outside it");
    }
    return {};
  }
  const std::string dir(*store);
  Result<struct stat> storeStat = Stat(env, dir);
  if (!storeStat) return Fail(storeStat.error());
  Result<std::string> key = AbsolutePath(env, keyPath);
  if (!key) return Fail(key.error());
  // Up the directories the key really lies in, so that a linked path into
  // the store is caught.
  Result<std::optional<std::string>> inside = FindUpward(
      env, DirName(*key),
      [&](const std::string&, const struct stat& st) { return sameFile(st, *storeStat); });
  // The search compares device and inode with the store's own, so a key reached through a link
  // into the store is caught.
  if (!inside) return Fail(inside.error());
  if (*inside) {
    return Fail(keyPath + " lies inside the store directory " + dir + ": " +
                std::string(kSecretKeyNeverInStore) + "; keep it outside");
  }
  return {};
}

Error SecretKeyFileInStore(std::string_view path) {
  return Error(std::string(path) + " is a secret key file: " + std::string(kSecretKeyNeverInStore) +
               "; move it out and keep it elsewhere");
}

Result<StoreIndex> ReadListedIndex(Env& env, const std::string& dir) {
  const std::string path = JoinPath(dir, kIndexFileName);
  // Unlike an import, upkeep has nothing to go by without an index: a missing
  // one is the open error, not a fresh index.
  if (Result<File> exists = File::OpenRegular(env, path); !exists) return Fail(exists.error());
  return ReadStoreIndex(env, path);
}

Status WriteStoreIndex(Env& env, const std::string& dir, StoreIndex index) {
  // Defaults and ID order are applied to this by-value copy, so the caller's index is not changed.
  FillIndexDefaults(index);
  SortRowsByID(index.Apps);
  index.UpdatedAt = FormatLocalTime(env, env.Now());
  return writeStoreJSON(env, JoinPath(dir, kIndexFileName), index);
}

Result<std::vector<StoreFile>> ListStoreFiles(Env& env, const std::string& dir) {
  if (Status s = CheckStoreDirs(env, dir); !s) return Fail(s.error());
  std::vector<StoreFile> files;
  // The empty view stands for the store root, so the root is read first, then packages/, then
  // icons/.
  for (std::string_view sub : {std::string_view(), kPackagesDir, kIconsDir}) {
    if (Status s = listKind(env, dir, sub, files); !s) return Fail(s.error());
  }
  return files;
}

void ForEachReferencedPath(const StoreEntry& row, const DetailRead* detail,
                           const std::function<void(const std::string& path)>& add) {
  auto clean = [&](const std::string& path) {
    if (!path.empty()) add(CleanPath(path));
  };
  clean(row.Detail);
  clean(row.Icon);
  if (!row.PackageID.empty()) clean(PackageFilePath(row.PackageID, row.Version));
  // The detail file's own references are added only when the row names a detail file and it was
  // read with an entry; a damaged detail file still leaves the row's direct paths.
  if (row.Detail.empty() || !detail || !detail->Entry) return;
  clean(detail->Entry->Detail);
  clean(detail->Entry->Icon);
  if (detail->Entry->Package) clean(detail->Entry->Package->Path);
}

std::set<std::string> ReferencedPaths(const std::vector<StoreEntry>& rows, DetailCache& details) {
  std::set<std::string> paths;
  for (const StoreEntry& row : rows) {
    const DetailRead* detail = row.Detail.empty() ? nullptr : &details.Get(row.Detail);
    ForEachReferencedPath(row, detail, [&](const std::string& path) { paths.insert(path); });
  }
  return paths;
}

Result<std::vector<StoreFile>> FindUnreferenced(Env& env, const std::string& dir,
                                                const NameHashes& referenced) {
  Result<std::vector<StoreFile>> files = ListStoreFiles(env, dir);
  if (!files) return Fail(files.error());
  const DetailReader details = StoreDetailReader(env, dir);
  std::vector<StoreFile> unreferenced;
  for (StoreFile& file : *files) {
    // Temporary files never count as referenced, even when a row names the same path.
    if (file.Kind != StoreFileKind::Temporary && referenced.Contains(file.Path)) continue;
    // A published signature goes with its package.
    if (file.Kind == StoreFileKind::Signature) {
      // A signature stays when the file it signs is referenced, even though no row names the
      // signature itself.
      const std::optional<std::string_view> package = SignedFilePath(file.Path);
      if (package && referenced.Contains(*package)) continue;
    }
    // A root .json that IsDetailFile rejects is not a detail file, so it is never offered as
    // unreferenced.
    if (file.Kind == StoreFileKind::Detail &&
        !IsDetailFile(ReadDetail(details, file.Path), file.Path)) {
      continue;
    }
    unreferenced.push_back(std::move(file));
  }
  return unreferenced;
}

Result<std::vector<StoreFile>> FindUnreferenced(Env& env, const std::string& dir,
                                                const std::vector<StoreEntry>& rows,
                                                DetailCache& details) {
  NameHashes referenced(env);
  for (const StoreEntry& row : rows) {
    const DetailRead* detail = row.Detail.empty() ? nullptr : &details.Get(row.Detail);
    ForEachReferencedPath(row, detail, [&](const std::string& path) { referenced.Add(path); });
  }
  // The set is sealed only after every row has been added, before FindUnreferenced looks anything
  // up.
  referenced.Seal();
  return FindUnreferenced(env, dir, referenced);
}

}  // namespace zpa

// catalog remove: withdraws one app, its row first, then its files.
#include <sys/stat.h>

#include <set>

#include "catalog/catalog.h"
#include "core/text.h"
#include "io/files.h"
#include "store/layout.h"

namespace zpa {

namespace {

// The files the removed rows name, detail files first: through their detail
// files when those can be read, else as the rows and the layout name them.
std::vector<std::string> filesOf(const std::vector<StoreEntry>& rows, DetailCache& details) {
  std::vector<std::string> paths;
  for (const StoreEntry& row : rows) {
    paths.push_back(row.Detail);
    paths.push_back(row.Icon);
    const DetailRead* read = row.Detail.empty() ? nullptr : &details.Get(row.Detail);
    if (read && read->Entry && read->Entry->Package) {
      paths.push_back(read->Entry->Icon);
      paths.push_back(read->Entry->Package->Path);
    } else {
      paths.push_back(PackageFilePath(row.PackageID, row.Version));
    }
  }
  return paths;
}

// The other detail files that give one of `ids` as their store id, each with
// the icon and package it names. Two package ids share a store id (demo.app
// and zorva.demo.app): after a --force import of the second, the first one's
// detail file is left over, and rebuild would list the withdrawn app again
// from it. Only files IsDetailFile accepts count, as only those can become rows.
Result<std::vector<std::string>> leftoversOf(Env& env, const std::string& dir,
                                             const std::set<std::string>& ids,
                                             DetailCache& details) {
  Result<std::vector<StoreFile>> files = ListStoreFiles(env, dir);
  if (!files) return Fail(files.error());
  std::vector<std::string> paths;
  for (const StoreFile& file : *files) {
    if (file.Kind != StoreFileKind::Detail) continue;
    const DetailRead& read = details.Get(file.Path);
    if (!IsDetailFile(read, file.Path) || !ids.contains(read.Entry->ID)) continue;
    paths.push_back(file.Path);
    paths.push_back(read.Entry->Icon);
    paths.push_back(read.Entry->Package->Path);
  }
  return paths;
}

// The regular files of the store's kinds among `paths` that `keep` does not
// hold, in their order; missing ones are passed over. Only looks: a failure
// here leaves the store as it was.
Result<std::vector<StoreFile>> planRemoval(Env& env, const std::string& dir,
                                           const std::vector<std::string>& paths,
                                           const std::set<std::string>& keep) {
  std::vector<StoreFile> planned;
  std::set<std::string> done;
  // A package's published signature goes with it.
  std::vector<std::string> withSignatures;
  for (const std::string& path : paths) {
    withSignatures.push_back(path);
    if (ClassifyStorePath(CleanPath(path)) == StoreFileKind::Package) {
      withSignatures.push_back(PackageSignaturePath(CleanPath(path)));
    }
  }
  for (const std::string& path : withSignatures) {
    const std::string rel = CleanPath(path);
    if (path.empty() || keep.contains(rel) || !done.insert(rel).second) continue;
    std::optional<StoreFileKind> kind = ClassifyStorePath(rel);
    if (!kind || *kind == StoreFileKind::Temporary) continue;
    Result<struct stat> st = Lstat(env, JoinPath(dir, rel));
    if (!st && st.error().IsNotFound()) continue;
    if (!st) return Fail(st.error());
    // A link, FIFO or anything else that is not a regular file is left alone.
    if (!S_ISREG(st->st_mode)) continue;
    planned.push_back(StoreFile{*kind, rel, static_cast<int64_t>(st->st_size), false});
  }
  return planned;
}

// Removes the planned files, once no row names them. A file that cannot be
// removed does not stop the others: each is one unreferenced file less for
// prune. The first failure is returned after the directories are synced.
Status removePlanned(Env& env, const std::string& dir, const std::vector<StoreFile>& planned,
                     std::vector<StoreFile>& removed) {
  Status first;
  std::set<std::string> touched;
  for (const StoreFile& file : planned) {
    const std::string full = JoinPath(dir, file.Path);
    Status s = Remove(env, full);
    if (!s && !s.error().IsNotFound()) {
      if (first) first = s;
      continue;
    }
    touched.insert(DirName(full));
    if (s) removed.push_back(file);
  }
  for (const std::string& parent : touched) {
    if (Status s = SyncDir(env, parent); !s && first) first = s;
  }
  return first;
}

}  // namespace

Result<CatalogRemoval> RemoveFromCatalog(Env& env, std::string_view storeDir, std::string_view id) {
  const std::string wanted(TrimSpace(id));
  if (wanted.empty()) return Fail("package id is required");
  Result<LockedStore> store = LockStore(env, storeDir);
  if (!store) return Fail(store.error());
  const std::string& dir = store->Dir;
  if (Status s = CheckStoreDirs(env, dir); !s) return Fail(s.error());
  Result<StoreIndex> index = ReadListedIndex(env, dir);
  if (!index) return Fail(index.error());

  // By package id; failing that, by store id.
  CatalogRemoval report;
  for (auto match : {&StoreEntry::PackageID, &StoreEntry::ID}) {
    std::vector<StoreEntry> kept;
    for (StoreEntry& row : index->Apps) {
      (row.*match == wanted ? report.Rows : kept).push_back(std::move(row));
    }
    index->Apps = std::move(kept);
    if (!report.Rows.empty()) break;
  }
  if (report.Rows.empty()) {
    return Fail(Quote(wanted) + " is not listed in " + std::string(kIndexFileName));
  }

  DetailCache details(env, dir);
  std::vector<std::string> paths = filesOf(report.Rows, details);
  std::set<std::string> ids;
  for (const StoreEntry& row : report.Rows) ids.insert(row.ID);
  Result<std::vector<std::string>> leftovers = leftoversOf(env, dir, ids, details);
  if (!leftovers) return Fail(leftovers.error());
  paths.insert(paths.end(), leftovers->begin(), leftovers->end());
  const std::set<std::string> keep = ReferencedPaths(index->Apps, details);
  // Everything is looked up before anything changes; the files go only once
  // the index that no longer lists them is in place, so no row ever names a
  // missing file.
  Result<std::vector<StoreFile>> planned = planRemoval(env, dir, paths, keep);
  if (!planned) return Fail(planned.error());
  if (Status s = WriteStoreIndex(env, dir, std::move(*index)); !s) return Fail(s.error());
  if (Status s = removePlanned(env, dir, *planned, report.Removed); !s) return Fail(s.error());
  return report;
}

}  // namespace zpa

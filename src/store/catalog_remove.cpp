// catalog remove: withdraws one app, its row first, then its files.
#include <sys/stat.h>

#include <set>

#include "base/files.h"
#include "base/text.h"
#include "store/catalog.h"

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
      paths.push_back(LayoutPackagePath(row));
    }
  }
  return paths;
}

// Removes the files of the store's kinds among `paths` that `keep` does not
// hold; missing ones are passed over.
Result<std::vector<StoreFile>> removeFiles(const std::string& dir,
                                           const std::vector<std::string>& paths,
                                           const std::set<std::string>& keep) {
  std::vector<StoreFile> removed;
  std::set<std::string> done;
  std::set<std::string> touched;
  for (const std::string& path : paths) {
    const std::string rel = CleanPath(path);
    if (path.empty() || keep.contains(rel) || !done.insert(rel).second) continue;
    std::optional<StoreFileKind> kind = ClassifyStorePath(rel);
    if (!kind || *kind == StoreFileKind::Temporary) continue;
    const std::string full = JoinPath(dir, rel);
    Result<struct stat> st = Lstat(full);
    if (!st && st.error().IsNotFound()) continue;
    if (!st) return Fail(st.error());
    if (!S_ISREG(st->st_mode)) continue;
    if (Status s = Remove(full); !s) return Fail(s.error());
    touched.insert(DirName(full));
    removed.push_back(StoreFile{*kind, rel, static_cast<int64_t>(st->st_size), false});
  }
  for (const std::string& parent : touched) {
    if (Status s = SyncDir(parent); !s) return Fail(s.error());
  }
  return removed;
}

}  // namespace

Result<CatalogRemoval> RemoveFromCatalog(std::string_view storeDir, std::string_view id) {
  const std::string wanted(TrimSpace(id));
  if (wanted.empty()) return Fail("package id is required");
  Result<LockedStore> store = LockStore(storeDir);
  if (!store) return Fail(store.error());
  const std::string& dir = store->Dir;
  if (Status s = CheckStoreDirs(dir); !s) return Fail(s.error());
  Result<StoreIndex> index = ReadListedIndex(dir);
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
  if (report.Rows.empty()) return Fail(Quote(wanted) + " is not listed in index.json");

  DetailCache details(dir);
  const std::vector<std::string> paths = filesOf(report.Rows, details);
  const std::set<std::string> keep = ReferencedPaths(index->Apps, details);
  // The files go only once the index that no longer lists them is in place.
  if (Status s = WriteStoreIndex(dir, std::move(*index)); !s) return Fail(s.error());
  Result<std::vector<StoreFile>> removed = removeFiles(dir, paths, keep);
  if (!removed) return Fail(removed.error());
  report.Removed = std::move(*removed);
  return report;
}

}  // namespace zpa

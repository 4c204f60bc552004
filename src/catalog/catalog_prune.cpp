// catalog prune: removes the files of the store's kinds that no row refers to.
#include <set>

#include "catalog/catalog.h"
#include "io/files.h"
#include "store/layout.h"

namespace zpa {

namespace {

// Removes one file; one that is already gone counts as removed.
Status removeStoreFile(Env& env, const std::string& dir, const StoreFile& file) {
  Status s = Remove(env, JoinPath(dir, file.Path));
  if (!s && !s.error().IsNotFound()) return s;
  return {};
}

}  // namespace

Result<CatalogPrune> PruneCatalog(Env& env, std::string_view storeDir, bool dryRun) {
  Result<LockedStore> store = LockStore(env, storeDir);
  if (!store) return Fail(store.error());
  const std::string& dir = store->Dir;
  if (Status s = CheckStoreDirs(env, dir); !s) return Fail(s.error());
  // Without the rows every file would look unreferenced.
  Result<StoreIndex> index = ReadListedIndex(env, dir);
  if (!index) {
    return FailWrap("cannot prune without a readable " + std::string(kIndexFileName),
                    index.error());
  }

  DetailCache details(env, dir);
  Result<std::vector<StoreFile>> unreferenced = FindUnreferenced(env, dir, index->Apps, details);
  if (!unreferenced) return Fail(unreferenced.error());

  CatalogPrune report;
  std::set<std::string> touched;
  for (StoreFile& file : *unreferenced) {
    if (file.Kind == StoreFileKind::Temporary && file.Recent) {
      report.Kept.push_back(std::move(file));
      continue;
    }
    if (!dryRun) {
      if (Status s = removeStoreFile(env, dir, file); !s) return Fail(s.error());
      touched.insert(DirName(JoinPath(dir, file.Path)));
    }
    report.Bytes += file.Size;
    report.Removed.push_back(std::move(file));
  }
  for (const std::string& parent : touched) {
    if (Status s = SyncDir(env, parent); !s) return Fail(s.error());
  }
  return report;
}

}  // namespace zpa

// catalog list: the rows of index.json with their package files.
#include "catalog/catalog.h"
#include "io/files.h"

namespace zpa {

// The index is read and listed in its own order under the store lock.
Result<std::vector<CatalogListing>> ListCatalog(Env& env, std::string_view storeDir) {
  Result<LockedStore> store = LockStore(env, storeDir);
  if (!store) return Fail(store.error());
  const std::string& dir = store->Dir;
  Result<StoreIndex> index = ReadListedIndex(env, dir);
  if (!index) return Fail(index.error());

  DetailCache details(env, dir);
  std::vector<CatalogListing> listing;
  listing.reserve(index->Apps.size());
  for (const StoreEntry& row : index->Apps) {
    CatalogListing app{row.ID, row.Version, "", 0};
    // A row with no detail name, or whose detail cannot be read or names no package, keeps an
    // empty PackagePath and a size of 0 rather than failing the listing.
    const DetailRead* read = row.Detail.empty() ? nullptr : &details.Get(row.Detail);
    if (read && read->Entry && read->Entry->Package) {
      app.PackagePath = read->Entry->Package->Path;
      app.Size = read->Entry->Package->Size;
    }
    listing.push_back(std::move(app));
  }
  return listing;
}

}  // namespace zpa

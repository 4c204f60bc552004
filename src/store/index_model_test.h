// Test support: what an index update should make of an index, written the
// plain way (every row with the entry's ID replaced, or the row added, then a
// stable sort by ID), to check the streamed update against.
#pragma once

#include <algorithm>

#include "store/index.h"

namespace zpa::storetest {

// `index` as ReadStoreIndex gives it; its time is left as it was.
inline StoreIndex ExpectedUpdate(StoreIndex index, const StoreEntry& entry,
                                 StoreIndexUpdate& update) {
  StoreEntry row = entry;
  row.Package.reset();
  update = {};
  for (StoreEntry& r : index.Apps) {
    if (r.ID != row.ID) continue;
    if (!update.Replaced && r.Package) update.PreviousSize = r.Package->Size;
    update.Replaced = true;
    r = row;
  }
  if (!update.Replaced) index.Apps.push_back(row);
  std::stable_sort(index.Apps.begin(), index.Apps.end(),
                   [](const StoreEntry& x, const StoreEntry& y) { return x.ID < y.ID; });
  return index;
}

}  // namespace zpa::storetest

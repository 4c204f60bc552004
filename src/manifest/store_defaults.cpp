/*
 * Builds a copy of a manifest whose blank store fields get defaults, recording each field name it
 * sets in Filled in the order set, with "store" first when the section was absent.
 */
#include "core/text.h"
#include "manifest/parse.h"

namespace zpa {

StoreDefaults ApplyStoreDefaults(const Manifest& m) {
  StoreDefaults result{m, {}};
  Manifest& out = result.AppManifest;
  auto fill = [&](std::string& field, std::string_view value, const char* name) {
    field = std::string(value);
    result.Filled.emplace_back(name);
  };
  if (!out.Store) {
    out.Store.emplace();
    result.Filled.emplace_back("store");
  }
  StoreSpec& store = *out.Store;
  std::string_view displayName = TrimSpace(out.Name);
  // A name that is blank after trimming falls back to the ID; otherwise the trimmed name is what
  // developer and introduction receive.
  if (displayName.empty()) displayName = out.ID;
  if (TrimSpace(store.Category).empty()) fill(store.Category, "未分类", "category");
  if (TrimSpace(store.Author).empty()) fill(store.Author, "Zorva", "author");
  if (TrimSpace(store.Developer).empty()) fill(store.Developer, displayName, "developer");
  // Introduction is filled only when description is blank too, the same case validateStore
  // rejects.
  if (TrimSpace(store.Introduction).empty() && TrimSpace(out.Description).empty()) {
    fill(store.Introduction, displayName, "introduction");
  }
  return result;
}

}  // namespace zpa

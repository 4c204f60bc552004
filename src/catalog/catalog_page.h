// catalog page: the store's web page, index.html, written anew from
// index.json, the detail files and the files the store holds, under the
// store's lock and whole (catalog/page_html.h makes its text).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "codec/signature_files.h"
#include "core/error.h"
#include "io/env.h"

namespace zpa {

// What writing the page did.
struct CatalogPage {
  int64_t Apps = 0;            // cards on the page: the rows of index.json
  int64_t WithoutDetails = 0;  // cards whose detail file could not be used: no package link
  std::optional<KeyId> SigningKey;  // named on the page: the store is signed
};

// Writes index.html in the store directory: a card per row of index.json, in
// its order. A row whose detail file cannot be read, or names another id or
// version, still gets a card, without its package. An icon or a package's
// signature is shown only when it is a regular file of the store. When
// trust/snapshot.json.minisig exists it must parse: the page names its key.
// Refuses a store whose packages/, icons/ or trust/ is not a directory of
// its own, and one without a readable index.json.
Result<CatalogPage> WriteCatalogPage(Env& env, std::string_view storeDir);

}  // namespace zpa

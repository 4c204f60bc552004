// Importing one verified package into a store directory: the package copy,
// the icon, the app's detail file and its row in index.json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/stream.h"
#include "manifest/manifest.h"
#include "store/index.h"

namespace zpa {

// What an import wrote.
struct StoreImportResult {
  StoreEntry Entry;         // as written to the detail file, with its package reference
  std::string IndexPath;    // absolute paths
  std::string DetailPath;
  std::string IconPath;     // empty when the manifest names no icon
  std::string PackagePath;
  bool Replaced = false;    // index.json already had a row with the entry's id
  int64_t PreviousSize = 0; // package size in the replaced row's package reference, or 0
};

// Verifies the package, derives its store entry from the manifest and writes
// it into the store (created when missing). Without `force` an app whose
// detail file exists is refused. Imports into one store take turns: the
// icon, package copy, detail file and index.json are written under the store
// directory's lock, and the detail file is looked for again once it is held.
// `progress` is told the bytes of the package read (and copied) so far, of its size.
Result<StoreImportResult> ImportToStore(std::string_view packagePath, std::string_view storeDir,
                                        bool force, const Progress& progress = {});

// The manifest's store section, and whether it has one.
struct StoreMeta {
  StoreSpec Section;
  bool Present = false;
};
StoreMeta StoreMetaFromManifest(const Manifest& m);

// The store id of a package id: "zorva." in front unless already there.
std::string storeSourceID(std::string_view packageID);

// The icon name's extension with its dot, in lower case ("assets/Logo.PNG"
// gives ".png"), or empty when its last element has no dot.
std::string IconExtension(std::string_view iconPath);

// copyFile and fileDigest copy and digest a package file given by its path
// alone: `catalog check` and `catalog rebuild` digest the copies under
// packages/ this way. ImportToStore does both within its one read of the
// package, so these are for callers that hold only a path.
//
// Copies `source` to `target` through a ".store-copy-*.tmp" file beside the
// target that is flushed, set to mode 0644 and renamed into place.
Status copyFile(const std::string& source, const std::string& target);

struct FileDigest {
  std::string SHA256;  // 64 lowercase hex digits
  int64_t Size = 0;
};
// Streams the file through SHA-256.
Result<FileDigest> fileDigest(const std::string& path);

}  // namespace zpa

// Importing verified packages into a store directory, one or many at once:
// each one's package copy, icon, detail file and row in index.json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/signature_files.h"
#include "core/error.h"
#include "core/stream.h"
#include "manifest/manifest.h"
#include "package/format.h"
#include "store/detail_file.h"  // kIconFileMax
#include "store/index.h"
#include "store/layout.h"  // storeSourceID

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
  // In a store with a trust policy: the published signature (store-relative),
  // the key that made it, and whether this import pinned the app to it.
  std::string SignaturePath;
  KeyId SignedBy{};
  bool Pinned = false;
};

// Verifies the package, derives its store entry from the manifest and writes
// it into the store (created when missing). Without `force` an app whose
// detail file exists is refused. Imports into one store take turns: the
// icon, package copy, detail file and index.json are written under the store
// directory's lock, and the detail file is looked for again once it is held.
// In a store with a trust policy (trust/trust_policy.h) the package must be
// signed ("<package>.minisig" beside it) by a key the policy allows for its
// id and, once the app is pinned, by the key it is pinned to; the signature
// is published beside the copy and the first signed import pins the app.
// `progress` is told the bytes of the package read (and copied) so far, of its size.
Result<StoreImportResult> ImportToStore(Env& env, std::string_view packagePath,
                                        std::string_view storeDir, bool force,
                                        const Progress& progress = {});

// Imports several packages into a store as one change: what importing each
// in turn with ImportToStore would leave (but for index.json's updatedAt),
// or nothing at all. Each package is checked as ImportToStore checks it,
// several at once on the cores the Env gives, and its copy, icon, detail
// file and published signature are staged as it is read; then, under the
// store's lock, index.json is read and written once for all of them, the
// trust policy once with every new pin, and every file is put in place in
// one staged commit. The first package to fail (in the order given) fails
// the call, its message after its path as given ("<path>: <message>"), and
// every file staged is removed; so is an app (store id) given twice. The
// results are in the order of `packagePaths`. `progress` is told the bytes
// of every package read so far, of their total, one call at a time from the
// threads that read them.
Result<std::vector<StoreImportResult>> ImportManyToStore(
    Env& env, const std::vector<std::string>& packagePaths, std::string_view storeDir, bool force,
    const Progress& progress = {});

// The manifest's store section, and whether it has one.
struct StoreMeta {
  StoreSpec Section;
  bool Present = false;
};
StoreMeta StoreMetaFromManifest(const Manifest& m);

}  // namespace zpa

// Store upkeep: checking a store against its index, listing it, writing the
// index anew from the detail files, removing an app, and pruning the files
// that no listed app refers to. Every verb holds the store's lock (the one
// imports take), and every write leaves a store that CheckCatalog accepts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/signature_files.h"
#include "core/error.h"
#include "core/stream.h"
#include "store/index.h"
#include "store/store_files.h"

namespace zpa {

struct CheckOptions {
  // Also verify every listed package entry by entry and compare its manifest
  // id and version with the row.
  bool deep = false;
  // Look every listed package file up instead of reading it: its presence
  // and size are judged, not its SHA-256 (nor, with a trust policy, its
  // signature over its bytes: only that the signature parses and is made by
  // the pinned key). Excludes deep.
  bool quick = false;
  // Told the bytes of package files read (with quick, looked up) so far, of
  // their total.
  Progress progress;
  // The signed snapshot (trust/snapshot.json) is compared with the store
  // whenever there is one. With keys, its signature must verify against one
  // of them, its version reach minVersion, and a store without one is a
  // problem (trust/snapshot_check.h).
  std::vector<PublicKey> keys;
  int64_t minVersion = 0;
};

// What a check found. Problems are one line each ("zorva.x: icon
// icons/x.png is missing"); unreferenced files are not problems.
struct CatalogCheck {
  int64_t Apps = 0;  // rows listed in index.json
  std::vector<std::string> Problems;
  std::vector<StoreFile> Unreferenced;
};

// Checks every row of index.json: its detail file exists, decodes, passes
// the entry rules and agrees with the row; the package file it names has the
// recorded size and digest (each package file is read once); its icon
// exists; no store id is listed twice. Then finds the files no row refers
// to, and compares the store with its signed snapshot (CheckSnapshot). A
// packages/ or icons/ that StoreDirProblems finds at fault is a problem, and
// nothing else is looked at; an index.json that cannot be read is a problem,
// and only the snapshot is looked at besides. Store files are read only when
// they are regular files of their own.
// Fails only when the store cannot be opened or locked.
Result<CatalogCheck> CheckCatalog(Env& env, std::string_view storeDir,
                                  const CheckOptions& options = {});

// One listed app.
struct CatalogListing {
  std::string ID;
  std::string Version;
  std::string PackagePath;  // from the detail file; empty when it cannot be read
  int64_t Size = 0;
};
// The rows of index.json in their order, with the package path and size
// their detail files give.
Result<std::vector<CatalogListing>> ListCatalog(Env& env, std::string_view storeDir);

// What a rebuild wrote.
struct CatalogRebuild {
  int64_t Apps = 0;                  // rows written
  bool NameKept = false;             // the old index could be read
  std::vector<std::string> Skipped;  // "x.json: why", one per skipped file
  std::vector<std::string> Dropped;  // store ids the old index listed that have no row now
};
// Writes index.json anew from the detail files beside it: each that decodes,
// passes the entry rules, names itself and whose package file has the
// recorded size and digest becomes a row. Where two give one store id, the
// one the old index lists wins, else the one changed last. The old index's
// title and schema are kept when it can still be read.
Result<CatalogRebuild> RebuildCatalog(Env& env, std::string_view storeDir);

// What a prune removed (or, in a dry run, would remove).
struct CatalogPrune {
  std::vector<StoreFile> Removed;
  std::vector<StoreFile> Kept;  // recent temporary files, left alone
  int64_t Bytes = 0;            // total size of Removed
};
// Removes the files FindUnreferenced finds, except temporary files changed
// within kTemporaryInUse. Refuses to run when index.json cannot be read.
Result<CatalogPrune> PruneCatalog(Env& env, std::string_view storeDir, bool dryRun);

// What withdrawing an app did.
struct CatalogRemoval {
  std::vector<StoreEntry> Rows;    // the rows taken out of index.json
  std::vector<StoreFile> Removed;  // the files removed after the new index was in place
};
// Withdraws the app whose package id (or else store id) is `id`: its row
// leaves index.json, then its detail file, icon and the package file its
// detail names are removed, and so is every other detail file that gives the
// same store id, with its icon and package, unless another listed app refers
// to them. Every file is looked up before index.json is written; a file that
// cannot be removed afterwards is left unreferenced, and the first such
// failure returned.
Result<CatalogRemoval> RemoveFromCatalog(Env& env, std::string_view storeDir, std::string_view id);

}  // namespace zpa

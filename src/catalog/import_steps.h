// The steps of an import that one package and many share: verifying a
// package while its copy is written, judging its signature, planning its
// store entry, checking it against a listed row, and staging its own files.
// `store` (import.cpp) runs them for one package; `catalog add`
// (import_many.cpp) for many, once each, with one index update for all.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/import.h"
#include "codec/blake2b.h"
#include "codec/signature_files.h"
#include "core/error.h"
#include "core/stream.h"
#include "io/files.h"
#include "io/whole_file.h"
#include "store/package_copy.h"
#include "trust/trust_policy.h"
#include "verify/verify.h"

namespace zpa {

// A path given for a package or a store, trimmed and made absolute; `blank`
// is the failure for one that is blank.
Result<std::string> resolveImportPath(Env& env, std::string_view path, std::string_view blank);

// The package file, open, as verification read it, and the copy it wrote.
struct OpenedPackage {
  File file;
  struct stat opened{};
  VerifiedPackage verified;
  std::unique_ptr<PackageCopy> copy;
  Blake2bDigest signedDigest{};  // what a signature of the file signs
};

// Verifies the package in one read of the file, which also digests its bytes
// (for a signature too, when `sign`), keeps the icon and writes the copy that
// goes into `packagesDir` (none when that is empty).
Result<OpenedPackage> verifyPackage(Env& env, const std::string& path,
                                    const std::string& packagesDir, bool sign,
                                    const Progress& progress);

// The package's signature, for a store with a trust policy.
struct PackageSignature {
  std::string path;  // beside the package
  Result<Signature> read = Fail("not read");
};
PackageSignature readPackageSignature(Env& env, const std::string& packagePath);

// The package `id` may go into a store with `policy`: its signature is there,
// made by a key the policy allows for the id (and pins it to, if pinned),
// and signs the bytes read.
Status checkSigned(const TrustPolicy& policy, const std::string& id, const PackageSignature& sig,
                   const Blake2bDigest& digest);

// What an import will write, and where.
struct ImportPlan {
  StoreImportResult result;  // the entry and the absolute paths
  std::string detailName;    // relative to the store
  std::string iconBytes;
};

// What the import will write, judged before anything is: the entry, the
// package's signature (in a store with a `policy`, whose `signature` the
// package has), a detail file it may not replace, and a package file still
// as it was read.
Result<ImportPlan> planChecked(Env& env, const std::string& store, OpenedPackage& package,
                               const TrustPolicy* policy, const PackageSignature* signature,
                               bool force);

// Without `force`, an app whose detail file exists is refused.
Status refuseExistingDetail(Env& env, const ImportPlan& plan, bool force);

// An import changes only its own app's files and row: it may not take the
// package file name of the app `row` lists (even with `force`), nor, without
// `force`, the store id another package id is listed under.
Status checkRow(const StoreEntry& row, const ImportPlan& plan, bool force);

// The ids that might own the package file of `entry` besides its own:
// "packages/<id>-<version>.zpa" does not tell "foo" at version "1.0.0-1.2.0"
// from "foo-1.0.0" at "1.2.0". checkRow refuses a row whose package id is
// one of them.
std::vector<std::string> packageNameOwners(const StoreEntry& entry);

// Every file of the import, whole on disk under a hidden name beside its
// target: the copy, the icon and the detail file. Nothing is in place yet.
struct StagedEntryFiles {
  std::optional<StagedFile> icon;
  std::optional<StagedFile> copy;
  std::optional<StagedFile> detail;
};

// Stages the copy (once the package file is found unchanged), the icon
// (after `makeIconsDir` has made sure of icons/) and the detail file.
Result<StagedEntryFiles> stageEntryFiles(Env& env, const ImportPlan& plan, OpenedPackage& package,
                                         const std::function<Status()>& makeIconsDir);

}  // namespace zpa

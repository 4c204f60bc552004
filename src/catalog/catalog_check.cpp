// catalog check: every row of index.json against its detail file, package
// file and icon, then the files no row refers to.
#include <map>

#include "catalog/catalog.h"
#include "catalog/store_check.h"
#include "catalog/store_source.h"
#include "codec/file_digest.h"
#include "io/files.h"
#include "trust/snapshot_check.h"
#include "trust/trust_policy.h"

namespace zpa {

namespace {

// The digest of every package file read whole, by its cleaned path.
std::map<std::string, FileDigest> packageDigests(const std::map<std::string, PackageRead>& reads) {
  std::map<std::string, FileDigest> digests;
  for (const auto& [rel, read] : reads) {
    if (!read.SHA256.empty()) digests[CleanPath(rel)] = FileDigest{read.SHA256, read.Size};
  }
  return digests;
}

}  // namespace

Result<CatalogCheck> CheckCatalog(Env& env, std::string_view storeDir,
                                  const CheckOptions& options) {
  // Locked so that no import is half-way through its writes while the rows
  // and files are compared.
  Result<LockedStore> store = LockStore(env, storeDir);
  if (!store) return Fail(store.error());
  const std::string& dir = store->Dir;

  CatalogCheck report;
  // Through a linked packages/ or icons/ the check would read files outside
  // the store: such a store is reported, and nothing else looked at.
  report.Problems = StoreDirProblems(env, dir);
  if (!report.Problems.empty()) return report;
  Result<StoreIndex> index = ReadListedIndex(env, dir);
  if (!index) {
    const bool missing = index.error().IsNotFound();
    report.Problems.push_back(missing ? std::string(kIndexFileName) + " is missing"
                                      : index.error().message());
    CheckSnapshot(env, dir, options.keys, options.minVersion, {}, report.Problems);
    return report;
  }
  report.Apps = static_cast<int64_t>(index->Apps.size());
  // With a trust policy, each package's signature is checked too; a policy
  // that cannot be read is a problem, and no signature is checked.
  Result<std::optional<TrustPolicy>> policy = ReadTrustPolicy(env, dir);
  if (!policy) report.Problems.push_back(policy.error().message());
  const TrustPolicy* trust = policy && *policy ? &**policy : nullptr;
  DirectorySource source(env, dir, options.deep);
  RowChecker checker(source, trust, options.progress, report.Problems);
  checker.Check(index->Apps);
  Result<std::vector<StoreFile>> unreferenced =
      FindUnreferenced(env, dir, index->Apps, source.Details());
  if (!unreferenced) return Fail(unreferenced.error());
  report.Unreferenced = std::move(*unreferenced);
  CheckSnapshot(env, dir, options.keys, options.minVersion, packageDigests(checker.Packages()),
                report.Problems);
  return report;
}

}  // namespace zpa

// catalog check: every row of index.json against its detail file, package
// file and icon, then the files no row refers to. The rows are streamed
// (store/index_stream.h): of the rows passed only hashes are kept.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <sys/stat.h>

#include "catalog/catalog.h"
#include "catalog/snapshot_chain.h"
#include "catalog/store_check.h"
#include "catalog/store_source.h"
#include "io/bounded_read.h"
#include "io/files.h"
#include "store/index_stream.h"
#include "store/layout.h"
#include "store/name_hashes.h"
#include "trust/trust_policy.h"

namespace zpa {

namespace {

// A trust file of the store directory `dir`, only as a regular file of its
// own; the lines name it relative to the store.
TrustFileReader localTrustReader(Env& env, const std::string& dir) {
  return [&env, dir](const std::string& rel, int64_t limit) -> Result<std::string> {
    const std::string path = JoinPath(dir, rel);
    Result<struct stat> st = Lstat(env, path);
    if (!st) return Fail(st.error());
    if (!S_ISREG(st->st_mode)) return Fail(rel + " is not a regular file");
    return ReadBounded(env, path, static_cast<uint64_t>(limit), LastLink::Refuse, rel);
  };
}

PackageReading packageReading(const CheckOptions& options) {
  if (options.quick) return PackageReading::LookUp;
  return options.deep ? PackageReading::Verify : PackageReading::Digest;
}

}  // namespace

Result<CatalogCheck> CheckCatalog(Env& env, std::string_view storeDir,
                                  const CheckOptions& options) {
  // A package only looked up cannot be verified.
  if (options.quick && options.deep) return Fail("--quick and --deep exclude each other");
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
  Result<IndexStream> index = IndexStream::Open(env, JoinPath(dir, kIndexFileName));
  if (!index) {
    const bool missing = index.error().IsNotFound();
    report.Problems.push_back(missing ? std::string(kIndexFileName) + " is missing"
                                      : index.error().message());
    DirectorySource source(env, dir, packageReading(options));
    SnapshotChain chain(env, source, localTrustReader(env, dir), options, dir, report.Problems);
    chain.Begin();
    chain.Finish(&dir);
    return report;
  }
  report.Apps = index->Rows();
  // With a trust policy, each package's signature is checked too; a policy
  // that cannot be read is a problem, and no signature is checked.
  Result<std::optional<TrustPolicy>> policy = ReadTrustPolicy(env, dir);
  if (!policy) report.Problems.push_back(policy.error().message());
  const TrustPolicy* trust = policy && *policy ? &**policy : nullptr;
  DirectorySource source(env, dir, packageReading(options));
  RowChecker checker(env, source, trust, options.progress, report.Problems);
  SnapshotChain chain(env, source, localTrustReader(env, dir), options, dir, report.Problems);
  if (chain.Begin()) {
    checker.Observe(
        [&](const StoreEntry& row, const StoreEntry* detail) { chain.Row(row, detail); });
  }
  // The paths the rows refer to, each row's once, for the files no row
  // refers to.
  NameHashes referenced(env);
  std::vector<uint64_t> ofRow;
  Status checked = checker.Check(*index, [&](const StoreEntry& row) {
    const DetailRead* detail = row.Detail.empty() ? nullptr : &source.Detail(row.Detail);
    ofRow.clear();
    ForEachReferencedPath(row, detail, [&](const std::string& path) {
      const uint64_t hash = referenced.Of(path);
      if (std::find(ofRow.begin(), ofRow.end(), hash) != ofRow.end()) return;
      ofRow.push_back(hash);
      referenced.Add(hash);
    });
  });
  if (!checked) return Fail(checked.error());
  referenced.Seal();
  Result<std::vector<StoreFile>> unreferenced = FindUnreferenced(env, dir, referenced);
  if (!unreferenced) return Fail(unreferenced.error());
  report.Unreferenced = std::move(*unreferenced);
  chain.Finish(&dir);
  return report;
}

}  // namespace zpa

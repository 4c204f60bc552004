#include "catalog/import.h"

#include <optional>
#include <utility>
#include <vector>

#include "catalog/import_steps.h"
#include "codec/signature_io.h"
#include "core/text.h"
#include "io/files.h"
#include "io/made_dirs.h"
#include "io/staged_commit.h"
#include "io/whole_file.h"
#include "store/layout.h"
#include "store/store_files.h"
#include "trust/trust_policy.h"

namespace zpa {

namespace {

// The two paths of an import, trimmed and made absolute.
struct ImportPaths {
  std::string package;
  std::string store;
};

Result<ImportPaths> resolvePaths(Env& env, std::string_view packagePath,
                                 std::string_view storeDir) {
  const std::string packageArg(TrimSpace(packagePath));
  if (packageArg.empty()) return Fail("package path is required");
  const std::string storeArg(TrimSpace(storeDir));
  if (storeArg.empty()) return Fail("store directory is required");
  Result<std::string> package = AbsolutePath(env, packageArg);
  if (!package) return Fail(package.error());
  Result<std::string> store = AbsolutePath(env, storeArg);
  if (!store) return Fail(store.error());
  return ImportPaths{std::move(*package), std::move(*store)};
}

// Reads index.json, checks the import against it and stages its new text.
// A failure of index.json itself comes first, then an existing detail file
// the import may not replace, then the first row the import may not touch.
Result<StagedIndexUpdate> stageIndex(Env& env, const ImportPlan& plan, bool force) {
  const Status detail = refuseExistingDetail(env, plan, force);
  Result<StagedIndexUpdate> staged = StageStoreIndexUpdate(
      env, plan.result.IndexPath, plan.result.Entry,
      [&](const StoreEntry& row) { return detail ? checkRow(row, plan, force) : detail; });
  if (!staged) return Fail(staged.error());
  if (!detail) return Fail(detail.error());
  return staged;
}

// What the store asks of a package before it is read: its trust policy,
// and the package's signature when there is one.
struct Admission {
  std::optional<TrustPolicy> policy;
  std::optional<PackageSignature> signature;
};

Result<Admission> readAdmission(Env& env, const ImportPaths& paths) {
  Result<std::optional<TrustPolicy>> policy = ReadTrustPolicy(env, paths.store);
  if (!policy) return Fail(policy.error());
  Admission admission{std::move(*policy), std::nullopt};
  if (admission.policy) admission.signature = readPackageSignature(env, paths.package);
  return admission;
}

// Every file of the import staged under the store's lock, which it holds
// until the commit: the copy and icon first, with the signature published
// beside the copy, the detail file, the app's pin before the row that lists
// it, then index.json, which lists the app.
struct StagedImport {
  File lock;
  StagedIndexUpdate index;
  StagedEntryFiles files;
  std::optional<StagedFile> published;
  std::optional<StagedFile> pinned;

  std::vector<StagedFile*> Order() {
    std::vector<StagedFile*> order = {&*files.copy};
    if (published) order.push_back(&*published);
    if (files.icon) order.push_back(&*files.icon);
    order.push_back(&*files.detail);
    if (pinned) order.push_back(&*pinned);
    order.push_back(&index.Staged);
    return order;
  }
};

// In a store with a policy (as read under the lock): the package's signature
// is judged again, published beside the copy, and the app's row (by its
// store id) pinned to the key that signed it first.
Status stageTrust(Env& env, const std::string& store, TrustPolicy& policy,
                  const PackageSignature& signature, const OpenedPackage& package, ImportPlan& plan,
                  StagedImport& staged) {
  if (Status s = checkSigned(policy, package.verified.ID, signature, package.signedDigest); !s) {
    return Fail(s.error());
  }
  plan.result.SignaturePath = PackageSignaturePath(plan.result.Entry.Package->Path);
  plan.result.SignedBy = signature.read->Id;
  Result<StagedFile> sig = StageFileWithData(env, JoinPath(store, plan.result.SignaturePath),
                                             SignatureText(*signature.read));
  if (!sig) return Fail(sig.error());
  staged.published.emplace(std::move(*sig));
  if (policy.PinOf(plan.result.Entry.ID)) return {};
  policy.Pins[plan.result.Entry.ID] = PinTo(policy.Find(signature.read->Id)->Key);
  Result<StagedFile> pin =
      StageFileWithData(env, JoinPath(store, kPolicyPath), TrustPolicyText(policy));
  if (!pin) return Fail(pin.error());
  staged.pinned.emplace(std::move(*pin));
  plan.result.Pinned = true;
  return {};
}

// Under the store's lock, so that concurrent imports neither lose each
// other's rows nor leave files that disagree with their row: index.json is
// read once and its new text staged beside it, and every other file is
// staged before the first goes in place.
Result<StagedImport> stageUnderLock(Env& env, const ImportPaths& paths, ImportPlan& plan,
                                    OpenedPackage& package, const Admission& admission,
                                    bool force) {
  Result<File> lock = LockDir(env, paths.store);
  if (!lock) return Fail(lock.error());
  if (Status s = CheckStoreDirs(env, paths.store); !s) return Fail(s.error());
  // The policy may have changed while the package was read.
  Result<std::optional<TrustPolicy>> policy = ReadTrustPolicy(env, paths.store);
  if (!policy) return Fail(policy.error());
  if (policy->has_value() != admission.policy.has_value()) {
    return Fail(std::string(kPolicyPath) + " changed during the import; run it again");
  }
  Result<StagedIndexUpdate> index = stageIndex(env, plan, force);
  if (!index) return Fail(index.error());
  Result<StagedEntryFiles> files = stageEntryFiles(
      env, plan, package, [&] { return MakeDirs(env, JoinPath(paths.store, kIconsDir)); });
  if (!files) return Fail(files.error());
  StagedImport staged{std::move(*lock), std::move(*index), std::move(*files), {}, {}};
  if (*policy) {
    if (Status s =
            stageTrust(env, paths.store, **policy, *admission.signature, package, plan, staged);
        !s) {
      return Fail(s.error());
    }
  }
  return staged;
}

}  // namespace

StoreMeta StoreMetaFromManifest(const Manifest& m) {
  if (!m.Store) return {};
  return StoreMeta{*m.Store, true};
}

Result<StoreImportResult> ImportToStore(Env& env, std::string_view packagePath,
                                        std::string_view storeDir, bool force,
                                        const Progress& progress) {
  Result<ImportPaths> paths = resolvePaths(env, packagePath, storeDir);
  if (!paths) return Fail(paths.error());
  // A store whose packages/ or icons/ would lead out of it is refused first.
  if (Status s = CheckStoreDirs(env, paths->store); !s) return Fail(s.error());
  Result<Admission> admission = readAdmission(env, *paths);
  if (!admission) return Fail(admission.error());
  // The copy is written in packages/ as verification reads: the store and
  // packages/ are made first (and removed again if the import fails). Where
  // they cannot be made, the package is still judged first, without a copy,
  // so that the import's first fault is the one reported.
  const std::string packagesDir = JoinPath(paths->store, kPackagesDir);
  // packages/, and the store with its parents where they are missing:
  // removed again, when still empty, unless the import lands.
  MadeDirs made(env);
  const Status madeDirs = made.Make(packagesDir);
  Result<OpenedPackage> package = verifyPackage(env, paths->package, madeDirs ? packagesDir : "",
                                                admission->policy.has_value(), progress);
  if (!package) return Fail(package.error());
  Result<ImportPlan> plan =
      planChecked(env, paths->store, *package, admission->policy ? &*admission->policy : nullptr,
                  admission->signature ? &*admission->signature : nullptr, force);
  if (!plan) return Fail(plan.error());
  if (!madeDirs) return Fail(madeDirs.error());
  Result<StagedImport> staged = stageUnderLock(env, *paths, *plan, *package, *admission, force);
  if (!staged) return Fail(staged.error());
  if (Status s = CommitStaged(env, staged->Order()); !s) return Fail(s.error());
  made.Keep();

  StoreImportResult result = std::move(plan->result);
  result.Replaced = staged->index.Update.Replaced;
  result.PreviousSize = staged->index.Update.PreviousSize;
  return result;
}

}  // namespace zpa

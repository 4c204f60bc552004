#include "catalog/import.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "codec/blake2b.h"
#include "codec/sha256.h"
#include "codec/signature_io.h"
#include "core/text.h"
#include "io/files.h"
#include "io/made_dirs.h"
#include "io/staged_commit.h"
#include "io/whole_file.h"
#include "manifest/parse.h"
#include "package/format.h"
#include "store/layout.h"
#include "store/package_copy.h"
#include "store/store_files.h"
#include "trust/trust_policy.h"
#include "verify/package_signature.h"
#include "verify/verify.h"

namespace zpa {

namespace {

std::string trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// Summary and introduction fall back to the manifest description.
std::string orDescription(std::string_view text, std::string_view description) {
  std::string value = trimmed(text);
  return value.empty() ? trimmed(description) : value;
}

StoreEntry makeEntry(const VerifiedPackage& pkg, const Manifest& m, const StoreSpec& store,
                     std::string icon, std::string detail, StorePackageRef ref) {
  StoreEntry e;
  e.Schema = 1;
  e.ID = storeSourceID(pkg.ID);
  e.PackageID = pkg.ID;
  e.Name = pkg.Name;
  e.Summary = orDescription(store.Summary, m.Description);
  e.Category = trimmed(store.Category);
  e.Version = pkg.Version;
  e.Author = trimmed(store.Author);
  e.Developer = trimmed(store.Developer);
  e.Architectures = pkg.Architectures;
  e.Icon = std::move(icon);
  e.Detail = std::move(detail);
  e.Introduction = orDescription(store.Introduction, m.Description);
  e.Package = std::move(ref);
  return e;
}

// The package file must keep the size and modification time it had when it
// was opened (`opened`) until its copy is made: the digest in the store entry
// is the digest of the bytes verification read.
Status unchanged(const File& package, const struct stat& opened, int64_t size) {
  Result<struct stat> now = package.Stat();
  if (!now) return Fail(now.error());
  if (now->st_size != size || now->st_mtim.tv_sec != opened.st_mtim.tv_sec ||
      now->st_mtim.tv_nsec != opened.st_mtim.tv_nsec) {
    return Fail("package changed while it was being imported: " + package.path());
  }
  return {};
}

// The two paths of an import, trimmed and made absolute.
struct ImportPaths {
  std::string package;
  std::string store;
};

Result<ImportPaths> resolvePaths(Env& env, std::string_view packagePath,
                                 std::string_view storeDir) {
  const std::string packageArg = trimmed(packagePath);
  if (packageArg.empty()) return Fail("package path is required");
  const std::string storeArg = trimmed(storeDir);
  if (storeArg.empty()) return Fail("store directory is required");
  Result<std::string> package = AbsolutePath(env, packageArg);
  if (!package) return Fail(package.error());
  Result<std::string> store = AbsolutePath(env, storeArg);
  if (!store) return Fail(store.error());
  return ImportPaths{std::move(*package), std::move(*store)};
}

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
                                    const Progress& progress) {
  Result<File> file = OpenPackageFile(env, path);
  if (!file) return Fail(file.error());
  Result<struct stat> opened = file->Stat();
  if (!opened) return Fail(opened.error());
  std::unique_ptr<PackageCopy> copy;
  if (!packagesDir.empty()) {
    Result<std::unique_ptr<PackageCopy>> created = PackageCopy::Create(env, packagesDir);
    if (!created) return Fail(created.error());
    copy = std::move(*created);
  }
  VerifyOptions options;
  options.want = [](const Manifest& m) {
    WantedFiles want;
    if (!m.Icon.empty()) want[m.Icon] = kIconFileMax;
    return want;
  };
  options.mayWant = [](std::string_view name, int64_t size) {
    return size <= kIconFileMax && HasIconExtension(name);
  };
  options.digest = true;
  // The signature's digest only where a trust policy asks for one.
  SignedDigestSink sink(copy.get());
  options.copy = sign ? static_cast<Sink*>(&sink) : copy.get();
  options.progress = progress;
  Result<VerifiedPackage> verified = VerifyFile(path, *file, options);
  if (!verified) return Fail(verified.error());
  return OpenedPackage{std::move(*file), *opened, std::move(*verified), std::move(copy),
                       sink.Finish()};
}

// The package's signature, for a store with a trust policy.
struct PackageSignature {
  std::string path;  // beside the package
  Result<Signature> read = Fail("not read");
};

PackageSignature readPackageSignature(Env& env, const std::string& packagePath) {
  PackageSignature sig{SignatureFilePath(packagePath)};
  sig.read = ReadSignatureFile(env, sig.path);
  return sig;
}

// The package `id` may go into a store with `policy`: its signature is there,
// made by a key the policy allows for the id (and pins it to, if pinned),
// and signs the bytes read.
Status checkSigned(const TrustPolicy& policy, const std::string& id, const PackageSignature& sig,
                   const Blake2bDigest& digest) {
  if (!sig.read) {
    if (sig.read.error().IsNotFound()) {
      return Fail(id + ": the package is not signed (no " + sig.path +
                  "); this store takes only packages signed by a key it trusts");
    }
    return FailWrap(id, sig.read.error());
  }
  Result<const TrustedKey*> key = AuthorizePublisher(policy, id, sig.read->Id);
  if (!key) return Fail(key.error());
  if (Status s = VerifyDigest((*key)->Key, *sig.read, digest, sig.path); !s) {
    return FailWrap(id, s.error());
  }
  return {};
}

// What an import will write, and where.
struct ImportPlan {
  StoreImportResult result;  // the entry and the absolute paths
  std::string detailName;    // relative to the store
  std::string iconBytes;
};

// The icon's bytes, kept by verification, and its place in the store.
Status planIcon(VerifiedPackage& pkg, const std::string& store, ImportPlan& plan) {
  const std::string& icon = pkg.AppManifest.Icon;
  if (icon.empty()) return {};
  auto kept = pkg.Files.find(icon);
  if (kept == pkg.Files.end()) return Fail("icon is missing from package: " + icon);
  if (!kept->second.Data) {
    return Fail(icon + " is larger than " + std::to_string(kIconFileMax) + " bytes");
  }
  plan.iconBytes = std::move(*kept->second.Data);
  plan.result.Entry.Icon = IconFilePath(pkg.ID, IconExtension(icon));
  plan.result.IconPath = JoinPath(store, plan.result.Entry.Icon);
  return {};
}

// Derives the entry and its files' paths from the verified package, and
// checks the entry; nothing is written.
Result<ImportPlan> planImport(VerifiedPackage& pkg, const std::string& store) {
  const Manifest& manifest = pkg.AppManifest;
  StoreMeta meta = StoreMetaFromManifest(manifest);
  if (!meta.Present) {
    return Fail(
        "manifest.json has no store section; add store.category, store.author, "
        "store.developer and store.introduction so the store entry can be generated");
  }
  ImportPlan plan;
  if (Status s = planIcon(pkg, store, plan); !s) return Fail(s.error());
  plan.detailName = DetailFileName(pkg.ID);
  // The detail files lie beside index.json, so one app id cannot be stored.
  if (plan.detailName == kIndexFileName) {
    return Fail("package id " + Quote(pkg.ID) +
                " cannot be stored: its detail file would replace " + std::string(kIndexFileName));
  }
  StoreImportResult& result = plan.result;
  result.DetailPath = JoinPath(store, plan.detailName);
  const std::string packageRel = PackageFilePath(pkg.ID, pkg.Version);
  result.PackagePath = JoinPath(store, packageRel);
  result.IndexPath = JoinPath(store, std::string(kIndexFileName));
  result.Entry = makeEntry(pkg, manifest, meta.Section, result.Entry.Icon, plan.detailName,
                           StorePackageRef{packageRel, pkg.FileSHA256, pkg.FileSize});
  if (Status s = validateStoreEntry(result.Entry); !s) return Fail(s.error());
  return plan;
}

// Without `force`, an app whose detail file exists is refused.
Status refuseExistingDetail(Env& env, const ImportPlan& plan, bool force) {
  if (force) return {};
  Result<struct stat> existing = Lstat(env, plan.result.DetailPath);
  if (existing) return Fail(plan.detailName + " already exists; pass --force to replace it");
  if (!existing.error().IsNotFound()) return Fail(existing.error());
  return {};
}

// Whether `row`, an app other than `entry`'s, may own a package file of the
// same name: "packages/<id>-<version>.zpa" does not tell "foo" at version
// "1.0.0-1.2.0" from "foo-1.0.0" at "1.2.0".
bool sharesPackageName(const StoreEntry& row, const StoreEntry& entry) {
  if (row.PackageID.empty() || row.PackageID == entry.PackageID) return false;
  const std::string name = entry.PackageID + "-" + entry.Version;
  const std::string prefix = row.PackageID + "-";
  return HasPrefix(name, prefix) && ValidVersion(std::string_view(name).substr(prefix.size()));
}

// An import changes only its own app's files and row: it may not take the
// package file name of another listed app (even with `force`), nor, without
// `force`, the store id another package id is listed under.
Status checkRow(const StoreEntry& row, const ImportPlan& plan, bool force) {
  const StoreEntry& entry = plan.result.Entry;
  if (sharesPackageName(row, entry)) {
    return Fail(entry.Package->Path + " may be a package file of " + row.PackageID + "; " +
                entry.PackageID + " version " + entry.Version + " cannot be stored");
  }
  if (!force && row.ID == entry.ID && row.PackageID != entry.PackageID) {
    return Fail(row.ID + " is already listed for " + row.PackageID +
                "; pass --force to replace it");
  }
  return {};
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

// Every file of the import, whole on disk under a hidden name beside its
// target: the copy, the icon and the detail file. Nothing is in place yet.
struct StagedEntryFiles {
  std::optional<StagedFile> icon;
  std::optional<StagedFile> copy;
  std::optional<StagedFile> detail;
};

Result<StagedEntryFiles> stageEntryFiles(Env& env, const ImportPlan& plan, const std::string& store,
                                         OpenedPackage& package) {
  const StoreImportResult& result = plan.result;
  StagedEntryFiles staged;
  // The copy holds every byte read, `size` of them: as many as the file had
  // when it was opened, and still has.
  const int64_t size = result.Entry.Package->Size;
  const int64_t openedSize = static_cast<int64_t>(package.opened.st_size);
  if (Status s = unchanged(package.file, package.opened, size == openedSize ? size : -1); !s) {
    return Fail(s.error());
  }
  Result<StagedFile> copy = package.copy->Stage(result.PackagePath);
  if (!copy) return Fail(copy.error());
  staged.copy.emplace(std::move(*copy));
  if (!result.IconPath.empty()) {
    if (Status s = MakeDirs(env, JoinPath(store, kIconsDir)); !s) return Fail(s.error());
    Result<StagedFile> icon = StageFileWithData(env, result.IconPath, plan.iconBytes);
    if (!icon) return Fail(icon.error());
    staged.icon.emplace(std::move(*icon));
  }
  Result<StagedFile> detail = StageStoreEntryFile(env, result.DetailPath, result.Entry);
  if (!detail) return Fail(detail.error());
  staged.detail.emplace(std::move(*detail));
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

// What the import will write, judged before anything is: the entry, the
// package's signature, a detail file it may not replace, and a package
// file still as it was read.
Result<ImportPlan> planChecked(Env& env, const ImportPaths& paths, OpenedPackage& package,
                               const Admission& admission, bool force) {
  Result<ImportPlan> plan = planImport(package.verified, paths.store);
  if (!plan) return Fail(plan.error());
  if (admission.policy) {
    if (Status s = checkSigned(*admission.policy, package.verified.ID, *admission.signature,
                               package.signedDigest);
        !s) {
      return Fail(s.error());
    }
  }
  // Checked before anything is written, and again under the lock.
  if (Status s = refuseExistingDetail(env, *plan, force); !s) return Fail(s.error());
  if (Status s = unchanged(package.file, package.opened, plan->result.Entry.Package->Size); !s) {
    return Fail(s.error());
  }
  return plan;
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
  Result<StagedEntryFiles> files = stageEntryFiles(env, plan, paths.store, package);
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
  Result<ImportPlan> plan = planChecked(env, *paths, *package, *admission, force);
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

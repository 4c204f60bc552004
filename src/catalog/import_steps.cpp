/*
 * Carries out the per-package stages of a store import. verifyPackage reads the package once,
 * digesting it, keeping its icon and writing a copy. planChecked turns the verified package into a
 * store entry with absolute target paths, checks its signature when a trust policy is given, and
 * refuses an existing detail file unless forced. checkRow and packageNameOwners weigh the planned
 * entry against rows already listed, and stageEntryFiles writes the copy, icon and detail file
 * under hidden names. The OpenedPackage from verification carries the open file and its stat at
 * open time, which planChecked and stageEntryFiles both compare against to refuse a package that
 * changed meanwhile.
 */
#include "catalog/import_steps.h"

#include <utility>
#include <vector>

#include "codec/sha256.h"
#include "codec/signature_io.h"
#include "core/text.h"
#include "manifest/parse.h"
#include "package/format.h"
#include "store/layout.h"
#include "verify/package_signature.h"

namespace zpa {

namespace {

// Every free-text store field goes through this, so surrounding whitespace never reaches the
// entry; the test's "  Sum " is listed as "Sum".
std::string trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// Summary and introduction fall back to the manifest description.
std::string orDescription(std::string_view text, std::string_view description) {
  // Example: a store summary of only spaces trims to empty, so the trimmed description "A demo
  // app." is used. When both are blank the result is empty, and the test expects no "summary" key
  // in the detail file.
  std::string value = trimmed(text);
  return value.empty() ? trimmed(description) : value;
}

// Identity fields come from the verified package and free texts from the store section; icon,
// detail name and package reference are computed by planImport beforehand. The ID goes through
// storeSourceID, so it can differ from PackageID, and checkRow relies on that difference.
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
  // Compares size and both parts of the modification time, so a change only in nanoseconds is
  // caught too. Bytes rewritten in place with size and time put back pass, but the copy already
  // holds the bytes that were read and digested.
  Result<struct stat> now = package.Stat();
  if (!now) return Fail(now.error());
  if (now->st_size != size || now->st_mtim.tv_sec != opened.st_mtim.tv_sec ||
      now->st_mtim.tv_nsec != opened.st_mtim.tv_nsec) {
    return Fail("package changed while it was being imported: " + package.path());
  }
  return {};
}

// The icon's bytes, kept by verification, and its place in the store.
Status planIcon(VerifiedPackage& pkg, const std::string& store, ImportPlan& plan) {
  const std::string& icon = pkg.AppManifest.Icon;
  // Without a manifest icon, IconPath stays empty, and stageEntryFiles then skips both the icon
  // and icons/.
  if (icon.empty()) return {};
  // pkg.Files holds only what verification was told to keep, so a manifest icon absent from the
  // archive is not found here.
  auto kept = pkg.Files.find(icon);
  if (kept == pkg.Files.end()) return Fail("icon is missing from package: " + icon);
  // A file that was found but has no data was not kept by verification; this reports it as over
  // kIconFileMax.
  if (!kept->second.Data) {
    return Fail(icon + " is larger than " + std::to_string(kIconFileMax) + " bytes");
  }
  // Moves the bytes out of the verified package, so pkg.Files no longer has them afterwards.
  plan.iconBytes = std::move(*kept->second.Data);
  // Example from the test: icon "assets/pic.Jpeg" of package "zorva.demo" becomes
  // "icons/zorva.demo.jpeg".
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
  // Must run before makeEntry, which is passed result.Entry.Icon as set here; passing it back
  // keeps it across the reassignment of result.Entry.
  if (Status s = planIcon(pkg, store, plan); !s) return Fail(s.error());
  plan.detailName = DetailFileName(pkg.ID);
  // The detail files lie beside index.json, so one app id cannot be stored.
  if (plan.detailName == kIndexFileName) {
    return Fail("package id " + Quote(pkg.ID) +
                " cannot be stored: its detail file would replace " + std::string(kIndexFileName));
  }
  StoreImportResult& result = plan.result;
  result.DetailPath = JoinPath(store, plan.detailName);
  // For example packages/demo.app-1.2.0.zpa; this relative form goes into the entry, and the
  // absolute form into the result.
  const std::string packageRel = PackageFilePath(pkg.ID, pkg.Version);
  result.PackagePath = JoinPath(store, packageRel);
  result.IndexPath = JoinPath(store, std::string(kIndexFileName));
  // The reference carries the SHA-256 and size computed while verification read the file, so the
  // entry describes the bytes the copy holds.
  result.Entry = makeEntry(pkg, manifest, meta.Section, result.Entry.Icon, plan.detailName,
                           StorePackageRef{packageRel, pkg.FileSHA256, pkg.FileSize});
  // Checked once the entry is complete, so a version over 80 characters is refused before anything
  // is written.
  if (Status s = validateStoreEntry(result.Entry); !s) return Fail(s.error());
  return plan;
}

// Whether `row`, an app other than `entry`'s, may own a package file of the
// same name: "packages/<id>-<version>.zpa" does not tell "foo" at version
// "1.0.0-1.2.0" from "foo-1.0.0" at "1.2.0".
bool sharesPackageName(const StoreEntry& row, const StoreEntry& entry) {
  // Rows with an empty package id never conflict, and neither do rows of the same app, so a new
  // version of that app never clashes with its own rows.
  if (row.PackageID.empty() || row.PackageID == entry.PackageID) return false;
  const std::string name = entry.PackageID + "-" + entry.Version;
  const std::string prefix = row.PackageID + "-";
  // Example: entry foo-1.0.0 at 1.2.0 gives "foo-1.0.0-1.2.0". Row "foo" gives prefix "foo-" and
  // leaves "1.0.0-1.2.0", a valid version, so both could map to one file.
  return HasPrefix(name, prefix) && ValidVersion(std::string_view(name).substr(prefix.size()));
}

}  // namespace

Result<std::string> resolveImportPath(Env& env, std::string_view path, std::string_view blank) {
  const std::string arg = trimmed(path);
  // Blank after trimming yields the caller's own message, for example "package path is required".
  if (arg.empty()) return Fail(std::string(blank));
  return AbsolutePath(env, arg);
}

Result<OpenedPackage> verifyPackage(Env& env, const std::string& path,
                                    const std::string& packagesDir, bool sign,
                                    const Progress& progress) {
  Result<File> file = OpenPackageFile(env, path);
  if (!file) return Fail(file.error());
  // The stat at open is the baseline that every later unchanged check compares against.
  Result<struct stat> opened = file->Stat();
  if (!opened) return Fail(opened.error());
  std::unique_ptr<PackageCopy> copy;
  // Without packagesDir, copy stays null; stageEntryFiles stages from package.copy, so a package
  // that will be staged needs a directory here.
  if (!packagesDir.empty()) {
    Result<std::unique_ptr<PackageCopy>> created = PackageCopy::Create(env, packagesDir);
    if (!created) return Fail(created.error());
    copy = std::move(*created);
  }
  VerifyOptions options;
  options.want = [](const Manifest& m) {
    WantedFiles want;
    // Asks verification to keep the manifest's icon, up to kIconFileMax bytes.
    if (!m.Icon.empty()) want[m.Icon] = kIconFileMax;
    return want;
  };
  options.mayWant = [](std::string_view name, int64_t size) {
    // Any file of at most kIconFileMax bytes with an icon extension may also be kept.
    return size <= kIconFileMax && HasIconExtension(name);
  };
  options.digest = true;
  // The signature's digest only where a trust policy asks for one.
  SignedDigestSink sink(copy.get());
  // With sign, bytes pass through the signature sink, which forwards them to the copy, possibly
  // null. Otherwise they go straight to the copy, and the digest below is only read by planChecked
  // when a policy is passed.
  options.copy = sign ? static_cast<Sink*>(&sink) : copy.get();
  options.progress = progress;
  // This one read does verification, the SHA-256, icon capture, the copy and progress reporting.
  Result<VerifiedPackage> verified = VerifyFile(path, *file, options);
  if (!verified) return Fail(verified.error());
  // Finish is called here, while the local sink still exists.
  return OpenedPackage{std::move(*file), *opened, std::move(*verified), std::move(copy),
                       sink.Finish()};
}

PackageSignature readPackageSignature(Env& env, const std::string& packagePath) {
  PackageSignature sig{SignatureFilePath(packagePath)};
  // A read failure is kept rather than returned, so checkSigned alone decides whether a missing
  // signature matters.
  sig.read = ReadSignatureFile(env, sig.path);
  return sig;
}

Status checkSigned(const TrustPolicy& policy, const std::string& id, const PackageSignature& sig,
                   const Blake2bDigest& digest) {
  if (!sig.read) {
    // A missing signature gets a message naming the expected path; any other read error is wrapped
    // with the package id.
    if (sig.read.error().IsNotFound()) {
      return Fail(id + ": the package is not signed (no " + sig.path +
                  "); this store takes only packages signed by a key it trusts");
    }
    return FailWrap(id, sig.read.error());
  }
  // Finds a trusted key that the policy allows for this package id, from the signer id the
  // signature names.
  Result<const TrustedKey*> key = AuthorizePublisher(policy, id, sig.read->Id);
  if (!key) return Fail(key.error());
  // Verified against the digest taken while verification read the file, not against a fresh read.
  if (Status s = VerifyDigest((*key)->Key, *sig.read, digest, sig.path); !s) {
    return FailWrap(id, s.error());
  }
  return {};
}

Result<ImportPlan> planChecked(Env& env, const std::string& store, OpenedPackage& package,
                               const TrustPolicy* policy, const PackageSignature* signature,
                               bool force) {
  Result<ImportPlan> plan = planImport(package.verified, store);
  if (!plan) return Fail(plan.error());
  // A null policy skips the signature; with a policy, signature must be non-null.
  if (policy) {
    if (Status s = checkSigned(*policy, package.verified.ID, *signature, package.signedDigest);
        !s) {
      return Fail(s.error());
    }
  }
  // Checked before anything is written, and again under the lock.
  if (Status s = refuseExistingDetail(env, *plan, force); !s) return Fail(s.error());
  // Compares against the byte count verification read, so a file that grew or shrank before
  // planning is refused.
  if (Status s = unchanged(package.file, package.opened, plan->result.Entry.Package->Size); !s) {
    return Fail(s.error());
  }
  return plan;
}

Status refuseExistingDetail(Env& env, const ImportPlan& plan, bool force) {
  if (force) return {};
  // Any entry at the path counts, and since Lstat does not follow links, a symlink counts too. An
  // error other than not found is returned as it is, such as "not a directory" for a store below a
  // regular file.
  Result<struct stat> existing = Lstat(env, plan.result.DetailPath);
  if (existing) return Fail(plan.detailName + " already exists; pass --force to replace it");
  if (!existing.error().IsNotFound()) return Fail(existing.error());
  return {};
}

Status checkRow(const StoreEntry& row, const ImportPlan& plan, bool force) {
  const StoreEntry& entry = plan.result.Entry;
  // Checked even with force, since both apps would use one package file name.
  if (sharesPackageName(row, entry)) {
    return Fail(entry.Package->Path + " may be a package file of " + row.PackageID + "; " +
                entry.PackageID + " version " + entry.Version + " cannot be stored");
  }
  // Example: demo.app is listed as zorva.demo.app, and package id "zorva.demo.app" maps to that
  // same store id, so without force it is refused.
  if (!force && row.ID == entry.ID && row.PackageID != entry.PackageID) {
    return Fail(row.ID + " is already listed for " + row.PackageID +
                "; pass --force to replace it");
  }
  return {};
}

std::vector<std::string> packageNameOwners(const StoreEntry& entry) {
  const std::string name = entry.PackageID + "-" + entry.Version;
  std::vector<std::string> owners;
  // Example: "baz-1.0.0-1.2.0" has dashes after "baz" and after "baz-1.0.0"; both tails,
  // "1.0.0-1.2.0" and "1.2.0", are valid versions, so both prefixes are owners. A leading dash is
  // skipped by the dash > 0 test.
  for (size_t dash = name.find('-'); dash != std::string::npos; dash = name.find('-', dash + 1)) {
    if (dash > 0 && ValidVersion(std::string_view(name).substr(dash + 1))) {
      owners.push_back(name.substr(0, dash));
    }
  }
  return owners;
}

Result<StagedEntryFiles> stageEntryFiles(Env& env, const ImportPlan& plan, OpenedPackage& package,
                                         const std::function<Status()>& makeIconsDir) {
  const StoreImportResult& result = plan.result;
  StagedEntryFiles staged;
  // The copy holds every byte read, `size` of them: as many as the file had
  // when it was opened, and still has.
  const int64_t size = result.Entry.Package->Size;
  const int64_t openedSize = static_cast<int64_t>(package.opened.st_size);
  // If verification read a different byte count than the file had at open, -1 is passed, and no
  // stat size equals -1, so the import fails.
  if (Status s = unchanged(package.file, package.opened, size == openedSize ? size : -1); !s) {
    return Fail(s.error());
  }
  Result<StagedFile> copy = package.copy->Stage(result.PackagePath);
  if (!copy) return Fail(copy.error());
  staged.copy.emplace(std::move(*copy));
  // makeIconsDir is called only when there is an icon, so an import without one leaves icons/
  // unmade.
  if (!result.IconPath.empty()) {
    if (Status s = makeIconsDir(); !s) return Fail(s.error());
    Result<StagedFile> icon = StageFileWithData(env, result.IconPath, plan.iconBytes);
    if (!icon) return Fail(icon.error());
    staged.icon.emplace(std::move(*icon));
  }
  Result<StagedFile> detail = StageStoreEntryFile(env, result.DetailPath, result.Entry);
  if (!detail) return Fail(detail.error());
  staged.detail.emplace(std::move(*detail));
  // Nothing is renamed into place here; the staged files stay under their hidden names for the
  // caller.
  return staged;
}

}  // namespace zpa

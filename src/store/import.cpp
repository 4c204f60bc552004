#include "store/import.h"

#include <memory>

#include "base/files.h"
#include "base/sha256.h"
#include "base/text.h"
#include "manifest/parse.h"
#include "package/format.h"
#include "store/replace.h"
#include "verify/verify.h"

namespace zpa {

namespace {

constexpr size_t copyBufferSize = 256 * 1024;
// The icon is held in memory, within the limit of the package metadata.
constexpr int64_t maxIconSize = maxPackageMetadataSize;
constexpr std::string_view storeIDPrefix = "zorva.";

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

// Copies the verified package from the file verification read.
Status copyPackage(const File& package, const struct stat& opened, int64_t size,
                   const std::string& target, const std::function<void(int64_t)>& copied) {
  return replaceFile(target, ".store-copy-", [&](File& out) -> Status {
    if (Status s = out.CopyFrom(package, 0, size, copied); !s) return s;
    return unchanged(package, opened, size);
  });
}

}  // namespace

StoreMeta StoreMetaFromManifest(const Manifest& m) {
  if (!m.Store) return {};
  return StoreMeta{*m.Store, true};
}

std::string storeSourceID(std::string_view packageID) {
  if (HasPrefix(packageID, storeIDPrefix)) return std::string(packageID);
  return std::string(storeIDPrefix) + std::string(packageID);
}

std::string iconExtension(std::string_view iconPath) {
  for (size_t i = iconPath.size(); i > 0; --i) {
    char c = iconPath[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return ToLower(iconPath.substr(i - 1));
  }
  return "";
}

Status copyFile(const std::string& source, const std::string& target) {
  Result<File> in = File::OpenRead(source);
  if (!in) return Fail(in.error());
  auto buffer = std::make_unique<char[]>(copyBufferSize);
  return replaceFile(target, ".store-copy-", [&](File& out) -> Status {
    for (;;) {
      Result<size_t> n = in->Read(buffer.get(), copyBufferSize);
      if (!n) return Fail(n.error());
      if (*n == 0) return {};
      if (Status s = out.Write(std::string_view(buffer.get(), *n)); !s) return s;
    }
  });
}

Result<FileDigest> fileDigest(const std::string& path) {
  Result<File> in = File::OpenRead(path);
  if (!in) return Fail(in.error());
  auto buffer = std::make_unique<char[]>(copyBufferSize);
  Sha256 hash;
  int64_t size = 0;
  for (;;) {
    Result<size_t> n = in->Read(buffer.get(), copyBufferSize);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    hash.Update(std::string_view(buffer.get(), *n));
    size += static_cast<int64_t>(*n);
  }
  return FileDigest{HexDigest(hash.Finish()), size};
}

Result<StoreImportResult> ImportToStore(std::string_view packagePath, std::string_view storeDir,
                                        bool force, const Progress& progress) {
  const std::string packageArg = trimmed(packagePath);
  if (packageArg.empty()) return Fail("package path is required");
  const std::string storeArg = trimmed(storeDir);
  if (storeArg.empty()) return Fail("store directory is required");

  Result<std::string> packageFile = AbsolutePath(packageArg);
  if (!packageFile) return Fail(packageFile.error());
  Result<std::string> store = AbsolutePath(storeArg);
  if (!store) return Fail(store.error());

  // The package is read once: verification also digests the file's bytes
  // and keeps the icon, and the copy is made from the same open file.
  Result<File> package = OpenPackageFile(*packageFile);
  if (!package) return Fail(package.error());
  Result<struct stat> opened = package->Stat();
  if (!opened) return Fail(opened.error());
  VerifyOptions options;
  options.want = [](const Manifest& m) {
    WantedFiles want;
    if (!m.Icon.empty()) want[m.Icon] = maxIconSize;
    return want;
  };
  options.mayWant = [](std::string_view name, int64_t size) {
    return size <= maxIconSize && HasIconExtension(name);
  };
  options.digest = true;
  // Verification reads the file once and the copy goes over it once more.
  const int64_t total = 2 * static_cast<int64_t>(opened->st_size);
  if (progress) options.progress = [&](int64_t done, int64_t) { progress(done, total); };
  Result<VerifiedPackage> pkg = VerifyFile(*packageFile, *package, options);
  if (!pkg) return Fail(pkg.error());
  const Manifest& manifest = pkg->AppManifest;
  StoreMeta meta = StoreMetaFromManifest(manifest);
  if (!meta.Present) {
    return Fail(
        "manifest.json has no store section; add store.category, store.author, "
        "store.developer and store.introduction so the store entry can be generated");
  }

  StoreImportResult result;
  std::string iconBytes;
  std::string iconRel;
  if (!manifest.Icon.empty()) {
    auto icon = pkg->Files.find(manifest.Icon);
    if (icon == pkg->Files.end()) return Fail("icon is missing from package: " + manifest.Icon);
    if (!icon->second.Data) {
      return Fail(manifest.Icon + " is larger than " + std::to_string(maxIconSize) + " bytes");
    }
    iconBytes = std::move(*icon->second.Data);
    iconRel = "icons/" + pkg->ID + iconExtension(manifest.Icon);
    result.IconPath = JoinPath(*store, iconRel);
  }

  const std::string detailName = pkg->ID + ".json";
  result.DetailPath = JoinPath(*store, detailName);
  const std::string packageRel = "packages/" + pkg->ID + "-" + pkg->Version + ".zpa";
  result.PackagePath = JoinPath(*store, packageRel);
  result.IndexPath = JoinPath(*store, "index.json");

  // Checked before anything is copied, and again under the lock.
  auto refuseExisting = [&]() -> Status {
    if (force) return {};
    Result<struct stat> existing = Lstat(result.DetailPath);
    if (existing) return Fail(detailName + " already exists; pass --force to replace it");
    if (!existing.error().IsNotFound()) return Fail(existing.error());
    return {};
  };
  if (Status s = refuseExisting(); !s) return Fail(s.error());

  const int64_t packageSize = pkg->FileSize;
  StoreEntry entry = makeEntry(*pkg, manifest, meta.Section, iconRel, detailName,
                               StorePackageRef{packageRel, pkg->FileSHA256, packageSize});
  if (Status s = validateStoreEntry(entry); !s) return Fail(s.error());

  if (Status s = unchanged(*package, *opened, packageSize); !s) return Fail(s.error());

  // Nothing has been written up to here.
  if (Status s = MakeDirs(JoinPath(*store, "packages")); !s) return Fail(s.error());

  // Everything else is written under the store's lock, held until index.json
  // is in place, so that concurrent imports neither lose each other's rows nor
  // leave an icon, package copy or detail file that disagrees with its row. An
  // import of the same app that got the lock first refuses this one here.
  Result<File> lock = LockDir(*store);
  if (!lock) return Fail(lock.error());
  if (Status s = refuseExisting(); !s) return Fail(s.error());
  if (!result.IconPath.empty()) {
    if (Status s = MakeDirs(JoinPath(*store, "icons")); !s) return Fail(s.error());
    if (Status s = replaceFileWithData(result.IconPath, iconBytes); !s) return Fail(s.error());
  }
  if (Status s = copyPackage(*package, *opened, packageSize, result.PackagePath,
                             [&](int64_t copied) {
                               if (progress) progress(packageSize + copied, total);
                             }); !s) return Fail(s.error());
  if (Status s = writeStoreJSON(result.DetailPath, entry); !s) return Fail(s.error());
  Result<StoreIndexUpdate> update = updateStoreIndex(result.IndexPath, entry);
  if (!update) return Fail(update.error());

  result.Entry = std::move(entry);
  result.Replaced = update->Replaced;
  result.PreviousSize = update->PreviousSize;
  return result;
}

}  // namespace zpa

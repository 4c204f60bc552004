/*
 * Builds the names of a store's files from package ids and versions, and maps a store-relative
 * path back to the kind of file it names. The random part of a temporary name is checked as
 * lowercase hexadecimal.
 */
#include "store/layout.h"

#include <algorithm>

#include "core/text.h"
#include "io/whole_file.h"
#include "manifest/parse.h"

namespace zpa {

namespace {

constexpr std::string_view kDetailSuffix = ".json";
constexpr std::string_view kPackageSuffix = ".zpa";
constexpr size_t kRandomLength = 12;

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string storeSourceID(std::string_view packageID) {
  // Adding the prefix only once makes it idempotent: "abc" and "zorva.abc" both give "zorva.abc".
  if (HasPrefix(packageID, kStoreIDPrefix)) return std::string(packageID);
  return std::string(kStoreIDPrefix) + std::string(packageID);
}

std::string DetailFileName(std::string_view packageID) {
  return std::string(packageID) + std::string(kDetailSuffix);
}

std::string PackageFilePath(std::string_view packageID, std::string_view version) {
  return std::string(kPackagesDir) + "/" + std::string(packageID) + "-" + std::string(version) +
         std::string(kPackageSuffix);
}

std::string IconFilePath(std::string_view packageID, std::string_view extension) {
  return std::string(kIconsDir) + "/" + std::string(packageID) + std::string(extension);
}

std::string PackageSignaturePath(std::string_view packagePath) {
  return SignatureFilePath(packagePath);
}

bool IsTemporaryName(std::string_view name) {
  // The random part and the suffix end every temporary name; with a four-byte suffix, tail is 16
  // and the shortest name is 18.
  const size_t tail = kRandomLength + kStagedSuffix.size();
  // A dot, a prefix of at least one character, the random part, the suffix.
  if (name.size() < tail + 2 || name.front() != '.' || !HasSuffix(name, kStagedSuffix)) {
    return false;
  }
  // The random part stands just before the suffix.
  std::string_view random = name.substr(name.size() - tail, kRandomLength);
  return std::all_of(random.begin(), random.end(), isLowerHex);
}

std::optional<StoreFileKind> ClassifyStorePath(std::string_view rel) {
  const size_t slash = rel.find('/');
  // A path with no slash lies in the store's root.
  const std::string_view dir = slash == std::string_view::npos ? "" : rel.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  // Empty names and deeper paths, such as "packages/a/b.zpa", have no kind.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const bool inRoot = slash == std::string_view::npos;
  if (!inRoot && dir != kPackagesDir && dir != kIconsDir) return std::nullopt;
  // Tested before the rest, so a temporary name is found in the root, packages/ or icons/ alike.
  if (IsTemporaryName(name)) return StoreFileKind::Temporary;
  if (inRoot) {
    // Any root name ending in the detail suffix is a detail file, except index.json.
    if (name == kIndexFileName || !HasSuffix(name, kDetailSuffix)) return std::nullopt;
    return StoreFileKind::Detail;
  }
  if (dir == kPackagesDir) {
    // A signature is a name whose signed file ends in the package suffix; any other name here must
    // end in that suffix itself.
    if (std::optional<std::string_view> package = SignedFilePath(name);
        package && HasSuffix(*package, kPackageSuffix)) {
      return StoreFileKind::Signature;
    }
    if (!HasSuffix(name, kPackageSuffix)) return std::nullopt;
    return StoreFileKind::Package;
  }
  // Every other file in icons/ needs an icon extension.
  if (!HasIconExtension(name)) return std::nullopt;
  return StoreFileKind::Icon;
}

}  // namespace zpa

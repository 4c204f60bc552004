// Every name in a store directory: index.json, the web page index.html, the
// detail file of each app beside them, packages/ and icons/ with the files
// named after an app and the packages' signatures, trust/ with the trust
// policy and the signed snapshot, and the temporary files this tool leaves
// there while it writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/signature_files.h"  // kSignatureSuffix, SignatureFilePath

namespace zpa {

inline constexpr std::string_view kIndexFileName = "index.json";
// The store's web page, beside index.json; it has no kind: never unreferenced.
inline constexpr std::string_view kPageFileName = "index.html";
inline constexpr std::string_view kPackagesDir = "packages";
inline constexpr std::string_view kIconsDir = "icons";
// The package copy's temporary file in packages/ begins with this.
inline constexpr std::string_view kPackageCopyPrefix = ".store-copy-";
// The store's trust files live in a directory of their own: no app id can
// give a detail file (always "<id>.json" beside index.json) one of its names.
inline constexpr std::string_view kTrustDir = "trust";
// The keys allowed to publish, the ids each may publish and the key each
// app is pinned to.
inline constexpr std::string_view kPolicyPath = "trust/policy.json";
// Every file the store serves, with its size and digest, and its signature.
inline constexpr std::string_view kSnapshotPath = "trust/snapshot.json";
inline constexpr std::string_view kSnapshotSignaturePath = "trust/snapshot.json.minisig";
// The snapshot's bins, each listing the files of the apps hashed into it.
inline constexpr std::string_view kSnapshotBinsDir = "trust/bins";
static_assert(kSnapshotSignaturePath.size() == kSnapshotPath.size() + kSignatureSuffix.size() &&
                  kSnapshotSignaturePath.starts_with(kSnapshotPath) &&
                  kSnapshotSignaturePath.ends_with(kSignatureSuffix),
              "the snapshot's signature is named as every signature file is");

// The store id of a package id, the key of its row in index.json and what
// hosts fetch an app by: "zorva." in front unless already there, so the
// package ids "abc" and "zorva.abc" share one row.
inline constexpr std::string_view kStoreIDPrefix = "zorva.";
std::string storeSourceID(std::string_view packageID);

// The detail file of an app, beside index.json: "<package id>.json".
std::string DetailFileName(std::string_view packageID);
// The package copy of an app: "packages/<package id>-<version>.zpa".
std::string PackageFilePath(std::string_view packageID, std::string_view version);
// The icon of an app: "icons/<package id><extension>", the extension with
// its dot.
std::string IconFilePath(std::string_view packageID, std::string_view extension);
// The published signature of a package copy: "packages/<file>.zpa.minisig".
std::string PackageSignaturePath(std::string_view packagePath);

// The kinds of file a store holds besides index.json.
enum class StoreFileKind {
  Detail,     // <id>.json beside index.json
  Package,    // packages/*.zpa
  Icon,       // icons/* with an icon extension
  Signature,  // packages/*.zpa.minisig
  Temporary,  // a temporary file of this tool, in any of the three places
};

// True for the names this tool gives its temporary files: a dot, a prefix,
// twelve lowercase hexadecimal digits and ".tmp" (".store-copy-0123456789ab.tmp",
// ".index.json.0123456789ab.tmp").
bool IsTemporaryName(std::string_view name);

// The kind of a store-relative path when it is one the store's own files
// have (temporary names included), or nothing. index.json, index.html and
// the files in trust/ have none: they are never unreferenced.
std::optional<StoreFileKind> ClassifyStorePath(std::string_view rel);

}  // namespace zpa

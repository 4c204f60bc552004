// Every name in a store directory: index.json, the detail file of each app
// beside it, packages/ and icons/ with the files named after an app, and the
// temporary files this tool leaves there while it writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zpa {

inline constexpr std::string_view kIndexFileName = "index.json";
inline constexpr std::string_view kPackagesDir = "packages";
inline constexpr std::string_view kIconsDir = "icons";
// The package copy's temporary file in packages/ begins with this.
inline constexpr std::string_view kPackageCopyPrefix = ".store-copy-";

// The detail file of an app, beside index.json: "<package id>.json".
std::string DetailFileName(std::string_view packageID);
// The package copy of an app: "packages/<package id>-<version>.zpa".
std::string PackageFilePath(std::string_view packageID, std::string_view version);
// The icon of an app: "icons/<package id><extension>", the extension with
// its dot.
std::string IconFilePath(std::string_view packageID, std::string_view extension);

// The kinds of file a store holds besides index.json.
enum class StoreFileKind {
  Detail,     // <id>.json beside index.json
  Package,    // packages/*.zpa
  Icon,       // icons/* with an icon extension
  Temporary,  // a temporary file of this tool, in any of the three places
};

// True for the names this tool gives its temporary files: a dot, a prefix,
// twelve lowercase hexadecimal digits and ".tmp" (".store-copy-0123456789ab.tmp",
// ".index.json.0123456789ab.tmp").
bool IsTemporaryName(std::string_view name);

// The kind of a store-relative path when it is one the store's own files
// have (temporary names included), or nothing. index.json has none.
std::optional<StoreFileKind> ClassifyStorePath(std::string_view rel);

}  // namespace zpa

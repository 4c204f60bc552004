// The rules every store entry meets before it is written, and the lookup of
// a row by its id.
#include <string>

#include "codec/sha256.h"
#include "core/text.h"
#include "manifest/parse.h"
#include "manifest/paths.h"
#include "store/index.h"

namespace zpa {

// The value is trimmed first, so one made only of white space counts as empty. The limit is
// compared with CharCount of the trimmed text; e.g. "  é  " passes a limit of 1.
Status validateStoreText(std::string_view label, std::string_view value, size_t maximum,
                         bool required) {
  std::string_view trimmed = TrimSpace(value);
  if (trimmed.empty()) {
    if (required) return Fail(std::string(label) + " is required");
    return {};
  }
  if (!ValidUTF8(trimmed)) return Fail(std::string(label) + " is not valid UTF-8");
  if (CharCount(trimmed) > maximum) {
    return Fail(std::string(label) + " is longer than " + std::to_string(maximum) + " characters");
  }
  return {};
}

// Stops at the first rule broken and returns its message. The checks run in this order: id, name,
// version, package reference, digest, size, then paths. Summary, category and the other texts are
// not checked here.
Status validateStoreEntry(const StoreEntry& entry) {
  if (!ValidAppID(entry.PackageID)) return Fail("invalid package id " + Quote(entry.PackageID));
  if (Status s = validateStoreText("name", entry.Name, 160, true); !s) return s;
  if (Status s = validateStoreText("version", entry.Version, 80, true); !s) return s;
  if (!entry.Package) return Fail("package reference is required");
  if (!IsDigestText(entry.Package->SHA256)) {
    return Fail("package sha256 must be 64 lowercase hexadecimal characters");
  }
  if (entry.Package->Size <= 0) return Fail("package size must be positive");
  // Empty paths are skipped, the package path included; each other path must pass
  // CleanPackagePath.
  for (const std::string* path : {&entry.Detail, &entry.Icon, &entry.Package->Path}) {
    if (path->empty()) continue;
    if (Result<std::string> clean = CleanPackagePath(*path); !clean) return Fail(clean.error());
  }
  return {};
}

// Searches in order by store id, not package id. When ids repeat, the first match wins; when none
// matches, it returns null.
const StoreEntry* findStoreEntry(const std::vector<StoreEntry>& rows, std::string_view id) {
  for (const auto& row : rows) {
    if (row.ID == id) return &row;
  }
  return nullptr;
}

}  // namespace zpa

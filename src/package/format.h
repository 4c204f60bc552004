// The package format shared by writers and readers: the size and count
// limits, and the checksum list (checksums.json) with its exact JSON form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "wizard/form.h"

namespace zpa {

// Source files per package, manifest.json included (checksums.json is one more).
inline constexpr int64_t maxPackageFiles = 20000;
// Bytes per packaged file; a file of exactly this size is allowed.
inline constexpr int64_t maxPackageFileSize = 2147483648LL;
// Bytes of manifest.json and checksums.json when read from a package.
inline constexpr int64_t maxPackageMetadataSize = 8388608;
// maxWizardFileSize, the limit of each wizard form file, lives with the forms
// (wizard/form.h) together with its message.

inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kChecksumsFileName = "checksums.json";
inline constexpr std::string_view kChecksumsAlgorithm = "sha256";

// The record of checksums.json: package path to lowercase hex SHA-256 digest
// for every file of the package except checksums.json itself.
struct checksumsFile {
  std::string Algorithm;
  std::map<std::string, std::string> Files;  // byte order of keys
};

// The indented JSON text, final newline included:
//   {
//     "algorithm": "sha256",
//     "files": {
//       "bin/app": "<64 hex digits>"
//     }
//   }
std::string EncodeChecksumsFile(const checksumsFile& c);

// Decodes the first JSON value of `data` into the record: keys matched
// exactly or else without regard to case, a key that names no field is an
// error (`unknown field "version"`), a later duplicate wins, null leaves a
// field empty. `*end` (when given) is the offset just after the value, so the
// caller can test what follows with json::CheckTrailing. Errors are the
// decoder's own text; callers wrap them ("decode checksums.json: %w").
Result<checksumsFile> DecodeChecksumsFile(std::string_view data, size_t* end = nullptr);
// The same from an already parsed value.
Result<checksumsFile> DecodeChecksumsValue(const json::Value& v);

}  // namespace zpa

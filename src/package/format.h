// The package format shared by writers and readers: the size and count
// limits, and the checksum list (checksums.json) with its exact JSON form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.h"
#include "core/error.h"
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

// checksums.json as verification reads it, without a tree: the files in
// byte order of path, each path once, their text held by the list itself.
class ChecksumList {
 public:
  struct File {
    std::string_view Path;
    std::string_view Digest;
  };
  std::string Algorithm;

  size_t Size() const { return files_.size(); }
  File operator[](size_t i) const {
    const Span& f = files_[i];
    std::string_view text(text_);
    return {text.substr(f.at, f.pathSize), text.substr(f.at + f.pathSize, f.digestSize)};
  }

  // While reading: room for the text of a list read from `bytes` of JSON
  // (it rarely needs more), a file as listed, then the list put in order.
  void Reserve(size_t bytes) { text_.reserve(bytes); }
  void Add(std::string_view path, std::string_view digest);
  void Finish();

 private:
  struct Span {
    size_t at;
    size_t pathSize;
    size_t digestSize;
  };
  std::string text_;
  std::vector<Span> files_;
};

// Reads the first JSON value of `data` into the list: keys matched exactly
// or else without regard to case, a key that names no field is an error
// (`unknown field "version"`), a later duplicate wins, null leaves a field
// empty. A syntax error anywhere in the value is reported before a decoding
// error, and of decoding errors the first in the text. `*end` (when given)
// is the offset just after the value, so the caller can test what follows
// with json::CheckTrailing. Errors are the decoder's own text; callers wrap
// them ("decode checksums.json: %w").
Result<ChecksumList> ReadChecksumList(std::string_view data, size_t* end = nullptr);
// The same into the record.
Result<checksumsFile> DecodeChecksumsFile(std::string_view data, size_t* end = nullptr);

}  // namespace zpa

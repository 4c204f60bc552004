// The files a reader of a package keeps or asks for by path: shared by the
// verifier (verify.h) and the first pass over the archive (entries.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zpa {

// Package path to the bytes of a file read from the package.
using PackageContents = std::map<std::string, std::string>;
// Package path to the largest content accepted for it, in bytes.
using WantedFiles = std::map<std::string, int64_t>;

// A file the caller of VerifyFile asked for, as the package holds it.
struct WantedFile {
  int64_t Size = 0;
  std::optional<std::string> Data;  // absent when Size is above the file's limit
};

}  // namespace zpa

// The package builder: turns a source directory into a .zpa package, and
// runs the same checks on a source without writing anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/stream.h"
#include "io/env.h"
#include "manifest/manifest.h"

namespace zpa {

struct BuildResult {
  std::string Path;     // absolute path of the package written
  std::string ID;
  std::string Version;
  int64_t FileCount = 0;  // entries in the package, checksums.json included
  int64_t Bytes = 0;      // uncompressed size of all entries
  std::vector<std::string> FilledDefaults;  // store fields filled, in order
};

// Builds the package of `source` into `output` (blank: "<id>-<version>.zpa"
// in the working directory). Without `force` an existing output is an error;
// with it the new package replaces the old one by an atomic rename, so a
// failed build leaves the old file as it was.
// `progress` is told the bytes of source files read, of their total. Every
// file and thread goes through `env`.
Result<BuildResult> Build(Env& env, std::string_view source, std::string_view output, bool force,
                          const Progress& progress = {});

// What ValidateSource found: the manifest as loaded (store defaults not
// filled) and the number of collected source files (checksums.json not
// counted).
struct SourceCheck {
  Manifest AppManifest;
  int64_t FileCount = 0;
};
// The checks of Build on a source directory, writing nothing, and that every
// file the package would hold opens as Build opens it (failing in Build's
// words). Unlike Build's source, a blank path is an error ("path is required").
Result<SourceCheck> ValidateSource(Env& env, std::string_view path);

}  // namespace zpa

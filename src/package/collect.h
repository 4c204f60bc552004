// Collection of a package source tree: the walk that turns a source
// directory into the sorted list of files that go into its package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "io/env.h"
#include "manifest/manifest.h"
#include "package/ignore_rules.h"

namespace zpa {

// One source file to be packaged.
struct packageFile {
  std::string Path;       // package path, forward slashes
  std::string Absolute;   // path on disk
  bool Executable = false;  // the manifest's native executable only
  int64_t Size = 0;         // bytes, taken when walked (or Data's length)
  std::optional<std::string> Data;  // replaces the file on disk when set
};

// Walks `root` (absolute) without following links, refusing links, special
// files and oversized files, and checks that the files the manifest names
// are present. The list is sorted by Path in byte order. What `ignore`
// leaves out is skipped unread: a directory is not entered, and neither it
// nor anything in it is refused. The ignore file at the root is never listed.
Result<std::vector<packageFile>> collectPackageFiles(Env& env, const std::string& root,
                                                     const Manifest& m,
                                                     const IgnoreRules& ignore = {});

}  // namespace zpa

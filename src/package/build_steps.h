// Single steps of Build and ValidateSource, for the builder and its tests;
// other rooms use builder.h only.
#pragma once

#include <string>
#include <string_view>

#include "codec/tar.h"
#include "core/error.h"
#include "io/env.h"
#include "manifest/manifest.h"
#include "package/collect.h"

namespace zpa {

// Writes one entry: its header, then `Data` or the file's current content.
// Build writes entries through the same code and takes each digest from the
// bytes it archives; this one step stays for writers of a single entry.
Status addFileToArchive(Env& env, TarWriter& tar, const packageFile& file);
// The digest of `Data`, or of the file at `Absolute`, as 64 hex digits.
Result<std::string> hashPackageFile(Env& env, const packageFile& file);
Result<std::string> hashFile(Env& env, const std::string& path);
// True when `target` is `base` or lies below it, compared lexically.
Result<bool> pathInside(const std::string& base, const std::string& target);
// Both Compose checks of a container app, on one reading of its file.
Status validateSourceDockerCompose(Env& env, const std::string& root, const Manifest& m);
// Trims the path and makes it absolute; a blank path is "path is required".
Result<std::string> filepathAbs(Env& env, std::string_view path);

}  // namespace zpa

// Reading chosen files out of a package in one pass, without verifying it:
// the archive stage (verify/archive.h) alone, with the bounded reads.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/error.h"
#include "manifest/manifest.h"
#include "verify/verify.h"

namespace zpa {

// The content of every wanted path the archive holds as a file; wanted paths
// that are absent are simply missing from the result. A wanted file larger
// than its limit fails with "%s is larger than %d bytes".
Result<PackageContents> readPackageFiles(Env& env, const std::string& path,
                                         const WantedFiles& wanted);

// The manifest parsed from the package's manifest.json, for a caller that
// wants a package's manifest alone without verifying the package, as the
// tests and the fuzz target do. The store takes the manifest from its
// verifying pass instead.
Result<Manifest> LoadManifestFromPackage(Env& env, const std::string& path);

}  // namespace zpa

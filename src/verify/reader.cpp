// Reading chosen files out of a package, and its manifest.
#include "verify/reader.h"

#include "manifest/parse.h"
#include "package/format.h"
#include "verify/archive.h"
#include "verify/entries.h"

namespace zpa {

// Walks the archive once, in stored order, and skips directory entries ('5') and names not in
// `wanted`. A wanted entry whose header size is over its limit fails before any of its content is
// read. A name stored twice keeps the later content.
Result<PackageContents> readPackageFiles(Env& env, const std::string& path,
                                         const WantedFiles& wanted) {
  PackageContents files;
  // Returning before Open means an empty `wanted` succeeds even for a path that does not exist.
  if (wanted.empty()) return files;
  auto archive = PackageArchive::Open(env, path);
  if (!archive) return Fail(archive.error());
  while (true) {
    auto next = (*archive)->Next();
    if (!next) return Fail(next.error());
    // Next gives an error, an empty optional at the end of the archive, or the next entry.
    if (!next->has_value()) break;
    const TarEntry& entry = **next;
    if (entry.Typeflag == '5') continue;
    auto limit = wanted.find(entry.Name);
    if (limit == wanted.end()) continue;
    if (entry.Size > limit->second) {
      return Fail(entry.Name + " is larger than " + std::to_string(limit->second) + " bytes");
    }
    auto data = readLimited((*archive)->Content(), limit->second, entry.Size);
    if (!data) return Fail(data.error());
    files[entry.Name] = std::move(*data);
  }
  return files;
}

Result<Manifest> LoadManifestFromPackage(Env& env, const std::string& path) {
  const std::string name(kManifestFileName);
  // readPackageFiles leaves out absent names without an error, so a missing manifest is detected
  // below.
  auto files = readPackageFiles(env, path, {{name, maxPackageMetadataSize}});
  if (!files) return Fail(files.error());
  auto manifest = files->find(name);
  if (manifest == files->end()) return Fail("manifest.json is missing");
  return ParseManifest(manifest->second);
}

}  // namespace zpa

#include "package/collect.h"

#include <algorithm>

#include "core/text.h"
#include "io/files.h"
#include "manifest/paths.h"
#include "package/format.h"

namespace zpa {
namespace {

struct Walker {
  Env& env;
  const Manifest& manifest;
  const IgnoreRules& ignore;
  std::vector<packageFile> files;

  // Visits the entries of the directory `dir` (on disk), whose package path
  // is `rel` (empty for the source directory itself).
  Status WalkDir(const std::string& dir, const std::string& rel) {
    Result<std::vector<std::string>> names = ListDir(env, dir);
    if (!names) return Fail(names.error());
    for (const std::string& name : *names) {
      Status s =
          Visit(dir == "/" ? "/" + name : dir + "/" + name, rel.empty() ? name : rel + "/" + name);
      if (!s) return s;
    }
    return {};
  }

  Status Visit(const std::string& absolute, const std::string& rel) {
    if (rel == kIgnoreFileName) return {};
    // What the ignore file leaves out is decided first, on its name and
    // kind alone, so that nothing else about it can fail the walk.
    Result<struct stat> st;
    if (!ignore.Empty()) {
      st = Lstat(env, absolute);
      if (!st) return Fail(st.error());
      if (ignore.Ignores(rel, S_ISDIR(st->st_mode))) return {};
    }
    Result<std::string> path = CleanPackagePath(rel);
    if (!path) return Fail(path.error());
    // checksums.json can only name a file by a UTF-8 text; any other name
    // would give a package that never verifies.
    if (!ValidUTF8(*path)) return Fail("file name is not valid UTF-8: " + Quote(*path));
    if (ignore.Empty()) st = Lstat(env, absolute);
    if (!st) return Fail(st.error());
    if (S_ISLNK(st->st_mode)) return Fail("symbolic links are not allowed: " + *path);
    if (S_ISDIR(st->st_mode)) return WalkDir(absolute, *path);
    if (!S_ISREG(st->st_mode)) return Fail("unsupported special file: " + *path);
    // The builder writes its own checksum list.
    if (*path == kChecksumsFileName) return {};
    if (st->st_size > maxPackageFileSize) return Fail("file is too large: " + *path);
    packageFile file;
    file.Path = *path;
    file.Absolute = absolute;
    file.Executable = manifest.Runtime == "native" && manifest.Native.has_value() &&
                      manifest.Native->Executable == *path;
    file.Size = st->st_size;
    files.push_back(std::move(file));
    if (static_cast<int64_t>(files.size()) > maxPackageFiles) {
      return Fail("package contains more than " + std::to_string(maxPackageFiles) + " files");
    }
    return {};
  }
};

bool hasPath(const std::vector<packageFile>& files, std::string_view path) {
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const packageFile& f, std::string_view p) { return f.Path < p; });
  return it != files.end() && it->Path == path;
}

}  // namespace

Result<std::vector<packageFile>> collectPackageFiles(Env& env, const std::string& root,
                                                     const Manifest& m, const IgnoreRules& ignore) {
  Walker w{env, m, ignore, {}};
  // The source directory itself is not followed when it is a link.
  Result<struct stat> st = Lstat(env, root);
  if (!st) return Fail(st.error());
  if (S_ISDIR(st->st_mode)) {
    Status s = w.WalkDir(root, "");
    if (!s) return Fail(s.error());
  }
  std::vector<packageFile>& files = w.files;
  std::sort(files.begin(), files.end(),
            [](const packageFile& a, const packageFile& b) { return a.Path < b.Path; });
  if (files.empty()) return Fail("package source is empty");
  if (!hasPath(files, kManifestFileName)) return Fail("manifest.json is missing");
  if (!m.Icon.empty() && !hasPath(files, m.Icon)) return Fail("icon is missing: " + m.Icon);
  if (m.Native && !hasPath(files, m.Native->Executable)) {
    return Fail("native executable is missing: " + m.Native->Executable);
  }
  if (m.Docker && !hasPath(files, m.Docker->Compose)) {
    return Fail("Compose file is missing: " + m.Docker->Compose);
  }
  return std::move(files);
}

}  // namespace zpa

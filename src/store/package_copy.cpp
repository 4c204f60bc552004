#include "store/package_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "store/catalog_files.h"

namespace zpa {

namespace {

constexpr std::string_view kPrefix = ".store-copy-";
constexpr std::string_view kSuffix = ".tmp";

// The directory itself when it exists, else the nearest one above it.
std::string nearestDirectory(const std::string& dir) {
  std::string at = dir;
  for (;;) {
    struct stat st;
    if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return at;
    std::string up = DirName(at);
    if (up == at) return at;
    at = up;
  }
}

}  // namespace

PackageCopy::PackageCopy(File file, bool named) : file_(std::move(file)), named_(named) {}

Result<std::unique_ptr<PackageCopy>> PackageCopy::Create(const std::string& packagesDir) {
  if (Status s = CheckStoreDirs(DirName(packagesDir)); !s) return Fail(s.error());
  const std::string dir = nearestDirectory(packagesDir);
  Result<File> file = File::CreateUnnamed(dir, kPrefix, kSuffix);
  const int err = file ? 0 : file.error().SysErrno();
  if (!file && (err == EOPNOTSUPP || err == EISDIR || err == EINVAL)) {
    // No unnamed files here: a hidden one, tracked by the file layer, so that
    // it is removed on every failure and by an interrupting signal.
    file = File::CreateTemp(dir, kPrefix, kSuffix);
    if (file) return std::unique_ptr<PackageCopy>(new PackageCopy(std::move(*file), true));
  }
  if (!file) return Fail(file.error());
  return std::unique_ptr<PackageCopy>(new PackageCopy(std::move(*file), false));
}

PackageCopy::~PackageCopy() {
  if (!named_ || published_) return;
  const std::string path = file_.path();
  if (file_.IsOpen()) (void)file_.Close();
  (void)Remove(path);
}

Status PackageCopy::Write(std::string_view data) { return sink_.Write(data); }

Status PackageCopy::Publish(const std::string& target) {
  const std::string dir = DirName(target);
  Status s = sink_.Flush();
  if (s) s = file_.Sync();
  if (s && !named_) {
    // Linked into the target's directory under a hidden name first, so that
    // the rename replaces an earlier copy of the same version atomically.
    s = file_.LinkTemp(dir, kPrefix, kSuffix);
    named_ = static_cast<bool>(s);
  }
  if (s) s = Chmod(file_.path(), 0644);
  if (s) s = file_.Close();
  if (s) s = Rename(file_.path(), target);
  if (!s) return s;
  published_ = true;
  return SyncDir(dir);
}

}  // namespace zpa

#include "store/package_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zpa {

namespace {

constexpr std::string_view kPrefix = ".store-copy-";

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

PackageCopy::PackageCopy(File file) : file_(std::move(file)) {}

Result<std::unique_ptr<PackageCopy>> PackageCopy::Create(const std::string& packagesDir) {
  // A named temporary file, so that the file layer tracks it: it is removed
  // on every failure and by the handler of an interrupting signal.
  auto file = File::CreateTemp(nearestDirectory(packagesDir), kPrefix, ".tmp");
  if (!file) return Fail(file.error());
  return std::unique_ptr<PackageCopy>(new PackageCopy(std::move(*file)));
}

PackageCopy::~PackageCopy() {
  if (published_) return;
  const std::string path = file_.path();
  if (file_.isOpen()) (void)file_.Close();
  (void)Remove(path);
}

Status PackageCopy::Write(std::string_view data) { return sink_.Write(data); }

Status PackageCopy::Publish(const std::string& target) {
  const std::string dir = DirName(target);
  Status s = sink_.Flush();
  if (s) s = file_.Sync();
  if (s) s = Chmod(file_.path(), 0644);
  if (s) s = file_.Close();
  if (s) s = Rename(file_.path(), target);
  if (!s) return s;
  published_ = true;
  return SyncDir(dir);
}

}  // namespace zpa

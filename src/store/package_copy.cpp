#include "store/package_copy.h"

#include <fcntl.h>
#include <sys/random.h>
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

std::string randomPart() {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[10] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(::random());
  }
  std::string out;
  for (unsigned char b : bytes) out += kDigits[b % 36];
  return out;
}

}  // namespace

PackageCopy::PackageCopy(File file, bool named) : file_(std::move(file)), named_(named) {}

Result<std::unique_ptr<PackageCopy>> PackageCopy::Create(const std::string& packagesDir) {
  const std::string dir = nearestDirectory(packagesDir);
  int fd;
  do {
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    return std::unique_ptr<PackageCopy>(new PackageCopy(File(fd, dir + "/" + std::string(kPrefix) + "*.tmp"), false));
  }
  // No unnamed files here: a hidden one, removed unless published.
  auto file = File::CreateTemp(dir, kPrefix, ".tmp");
  if (!file) return Fail(file.error());
  return std::unique_ptr<PackageCopy>(new PackageCopy(std::move(*file), true));
}

PackageCopy::~PackageCopy() {
  if (!named_ || published_) return;
  const std::string path = file_.path();
  if (file_.isOpen()) (void)file_.Close();
  (void)Remove(path);
}

Status PackageCopy::Write(std::string_view data) { return sink_.Write(data); }

// Gives the unnamed file a hidden name in `dir`.
Status PackageCopy::name(const std::string& dir, std::string& path) {
  const std::string proc = "/proc/self/fd/" + std::to_string(file_.fd());
  for (int attempt = 0;; ++attempt) {
    path = dir + "/" + std::string(kPrefix) + randomPart() + ".tmp";
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    if (errno != EEXIST || attempt >= 100) return Fail(Error::System("link", path, errno));
  }
  named_ = true;
  file_ = File(file_.fd() >= 0 ? ::dup(file_.fd()) : -1, path);
  return {};
}

Status PackageCopy::Publish(const std::string& target) {
  const std::string dir = DirName(target);
  Status s = sink_.Flush();
  if (s) s = file_.Sync();
  if (s && ::fchmod(file_.fd(), 0644) != 0) s = Fail(Error::System("chmod", file_.path(), errno));
  if (s && !named_) {
    std::string path;
    s = name(dir, path);
  }
  if (s) s = file_.Close();
  if (s) s = Rename(file_.path(), target);
  if (!s) return s;
  published_ = true;
  return SyncDir(dir);
}

}  // namespace zpa

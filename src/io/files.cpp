#include "io/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zpa {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

std::atomic<FailureInjector*> activeInjector{nullptr};

// The errno a test's FailureInjector chose for this call, or 0.
int injected(FileOp op, std::string_view path) {
  FailureInjector* injector = activeInjector.load(std::memory_order_acquire);
  if (injector == nullptr) [[likely]] return 0;
  return injector->Check(op, path);
}

// open(2) retried on EINTR.
int openRetry(FileOp op, const std::string& path, int flags, mode_t mode = 0) {
  if (int err = injected(op, path)) {
    errno = err;
    return -1;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads the whole of fd into a string, stopping after `limit` bytes.
Result<std::string> readAll(File& file, uint64_t limit) {
  std::string data;
  struct stat st;
  if (::fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    uint64_t hint = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit);
    data.reserve(static_cast<size_t>(hint) + 1);
  }
  while (data.size() < limit) {
    uint64_t want = std::min<uint64_t>(kReadChunk, limit - data.size());
    size_t old = data.size();
    data.resize(old + static_cast<size_t>(want));
    auto n = file.Read(data.data() + old, static_cast<size_t>(want));
    if (!n) return Fail(n.error());
    data.resize(old + *n);
    if (*n == 0) break;
  }
  return data;
}

// Random lowercase hexadecimal text for temporary file names.
std::string randomName() {
  unsigned char bytes[6];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes) {
    // No entropy source: fall back on something that differs between calls
    // and processes; exclusive creation still prevents reuse.
    static unsigned counter = 0;
    uint64_t mix = (static_cast<uint64_t>(::getpid()) << 32) ^
                   reinterpret_cast<uintptr_t>(&got) ^ (++counter * 0x9e3779b97f4a7c15ULL);
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mix >> (8 * i));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Temporary files to remove should a signal end the process. A slot is free
// (0), being filled or emptied (1), or names a live file (2); the signal
// handler looks only at slots in state 2, whose path is complete.
struct TempSlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
constexpr size_t kTempSlots = 16;
TempSlot tempSlots[kTempSlots];

void trackTemp(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (TempSlot& slot : tempSlots) {
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(2, std::memory_order_release);
    return;
  }
}

void untrackTemp(const std::string& path) {
  for (TempSlot& slot : tempSlots) {
    if (slot.state.load(std::memory_order_acquire) != 2 || path != slot.path) continue;
    int expected = 2;
    if (slot.state.compare_exchange_strong(expected, 1)) slot.state.store(0);
    return;
  }
}

// Holds back the signals that end a command with cleanup while a temporary
// file is created and tracked, so that none is created untracked.
class InterruptBlock {
 public:
  InterruptBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~InterruptBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  InterruptBlock(const InterruptBlock&) = delete;
  InterruptBlock& operator=(const InterruptBlock&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

void RemovePendingTempFiles() {
  for (TempSlot& slot : tempSlots) {
    int expected = 2;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    ::unlink(slot.path);
    slot.state.store(0);
  }
}

// ---- test seam ----

FailureInjector::FailureInjector(FileOp op, int nth, int error, std::string pathPart)
    : op_(op), nth_(nth), error_(error), pathPart_(std::move(pathPart)) {
  FailureInjector* none = nullptr;
  if (!activeInjector.compare_exchange_strong(none, this)) std::abort();  // one at a time
}

FailureInjector::~FailureInjector() { activeInjector.store(nullptr); }

int FailureInjector::Check(FileOp op, std::string_view path) {
  if (op != op_ || path.find(pathPart_) == std::string_view::npos) return 0;
  if (calls_.fetch_add(1) + 1 != nth_) return 0;
  if (before_) before_();
  return error_;
}

// ---- File ----

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::OpenRead(const std::string& path) {
  int fd = openRetry(FileOp::Open, path, O_RDONLY);
  if (fd < 0) return Fail(Error::System("open", path, errno));
  return File(fd, path);
}

Result<File> File::OpenRegular(const std::string& path) {
  auto notRegular = [&] { return Fail(path + " is not a regular file"); };
  int fd = openRetry(FileOp::Open, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // ELOOP is the open's answer for a link in the last element.
    const int err = errno;
    struct stat own;
    if (err == ELOOP && ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
      return notRegular();
    }
    return Fail(Error::System("open", path, err));
  }
  File file(fd, path);
  Result<struct stat> st = file.Stat();
  if (!st) return Fail(st.error());
  if (!S_ISREG(st->st_mode)) return notRegular();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return Fail(Error::System("open", path, errno));
  }
  return file;
}

Result<File> File::CreateTemp(const std::string& dir, std::string_view prefix,
                              std::string_view suffix) {
  if (prefix.find('/') != std::string_view::npos ||
      suffix.find('/') != std::string_view::npos) {
    return Fail("create temporary file: pattern contains path separator");
  }
  std::string base = dir.empty() ? std::string(".") : dir;
  if (base.back() != '/') base += '/';
  for (int attempt = 0;; ++attempt) {
    std::string path = base + std::string(prefix) + randomName() + std::string(suffix);
    InterruptBlock block;
    int fd = openRetry(FileOp::Create, path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      trackTemp(path);
      return File(fd, path);
    }
    if (errno != EEXIST || attempt >= 10000) {
      return Fail(Error::System("open", path, errno));
    }
  }
}

Result<File> File::CreateUnnamed(const std::string& dir, std::string_view prefix,
                                 std::string_view suffix) {
  const std::string label = dir + "/" + std::string(prefix) + "*" + std::string(suffix);
  if (int err = injected(FileOp::Create, label)) return Fail(Error::System("open", label, err));
  int fd;
  do {
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Error::System("open", dir, errno));
  return File(fd, label);
}

// Links `from` (a path, or "" with `fromFd` for an open file) to a new name
// "<dir>/<prefix><random><suffix>", tracked like those of CreateTemp.
static Result<std::string> linkTempName(int fromFd, const std::string& from, const std::string& dir,
                                        std::string_view prefix, std::string_view suffix,
                                        int flags) {
  for (int attempt = 0;; ++attempt) {
    std::string path = dir + "/" + std::string(prefix) + randomName() + std::string(suffix);
    if (int err = injected(FileOp::Link, path)) return Fail(Error::System("link", path, err));
    InterruptBlock block;
    if (::linkat(fromFd, from.c_str(), AT_FDCWD, path.c_str(), flags) == 0) {
      trackTemp(path);
      return path;
    }
    if (errno != EEXIST || attempt >= 10000) return Fail(Error::System("link", path, errno));
  }
}

Status File::LinkTemp(const std::string& dir, std::string_view prefix,
                      std::string_view suffix) {
  // Through /proc where it is mounted; else by the descriptor itself, which
  // the system allows to privileged processes only.
  Result<std::string> path = linkTempName(AT_FDCWD, "/proc/self/fd/" + std::to_string(fd_), dir,
                                          prefix, suffix, AT_SYMLINK_FOLLOW);
  if (!path && path.error().SysErrno() == ENOENT) {
    Result<std::string> direct = linkTempName(fd_, "", dir, prefix, suffix, AT_EMPTY_PATH);
    if (direct) path = std::move(direct);
  }
  if (!path) return Fail(path.error());
  path_ = std::move(*path);
  return {};
}

Result<std::string> LinkAsTemp(const std::string& existing, std::string_view prefix,
                               std::string_view suffix) {
  return linkTempName(AT_FDCWD, existing, DirName(existing), prefix, suffix, 0);
}

Result<size_t> File::Read(char* buf, size_t n) {
  if (fd_ < 0) return Fail(Error::System("read", path_, EBADF));
  if (int err = injected(FileOp::Read, path_)) return Fail(Error::System("read", path_, err));
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(Error::System("read", path_, errno));
  }
}

Result<struct stat> File::Stat() const {
  struct stat st;
  if (int err = injected(FileOp::Stat, path_)) return Fail(Error::System("stat", path_, err));
  if (::fstat(fd_, &st) != 0) return Fail(Error::System("stat", path_, errno));
  return st;
}

Status File::CopyFrom(const File& from, int64_t offset, int64_t length,
                      const std::function<void(int64_t)>& copied) {
  constexpr int64_t kStep = 8 << 20;
  bool inKernel = true;
  std::string buffer;
  int64_t done = 0;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min(kStep, length - done));
    // Each step counts as one read and one write for a test's injector.
    if (int err = injected(FileOp::Read, from.path_)) return Fail(Error::System("read", from.path_, err));
    if (int err = injected(FileOp::Write, path_)) return Fail(Error::System("write", path_, err));
    ssize_t n;
    if (inKernel) {
      loff_t at = offset + done;
      n = ::copy_file_range(from.fd_, &at, fd_, nullptr, want, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                    errno == EBADF)) {
        inKernel = false;  // not offered between these files: copy through memory
        continue;
      }
      if (n < 0 && errno != EINTR) {
        // Tell a read fault from a write fault by trying the read alone.
        int saved = errno;
        char probe;
        if (::pread(from.fd_, &probe, 1, offset + done) < 0) {
          return Fail(Error::System("read", from.path_, errno));
        }
        return Fail(Error::System("write", path_, saved));
      }
    } else {
      buffer.resize(std::min<size_t>(want, 1 << 20));
      n = ::pread(from.fd_, buffer.data(), buffer.size(), offset + done);
      if (n < 0 && errno != EINTR) return Fail(Error::System("read", from.path_, errno));
      if (n > 0) {
        if (Status s = Write(std::string_view(buffer.data(), static_cast<size_t>(n))); !s) return s;
      }
    }
    if (n < 0) continue;  // interrupted
    if (n == 0) return Fail(Error("read " + from.path_ + ": unexpected end of file"));
    done += n;
    if (copied) copied(done);
  }
  return {};
}

Status File::Write(std::string_view data) {
  if (fd_ < 0) return Fail(Error::System("write", path_, EBADF));
  if (int err = injected(FileOp::Write, path_)) return Fail(Error::System("write", path_, err));
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::System("write", path_, errno));
    }
    if (n == 0) return Fail(Error::System("write", path_, EIO));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status File::Sync() {
  if (fd_ < 0) return Fail(Error::System("sync", path_, EBADF));
  if (int err = injected(FileOp::Sync, path_)) return Fail(Error::System("sync", path_, err));
  if (::fsync(fd_) != 0) return Fail(Error::System("sync", path_, errno));
  return {};
}

Status File::SyncData() const {
  if (fd_ < 0) return Fail(Error::System("sync", path_, EBADF));
  if (int err = injected(FileOp::Sync, path_)) return Fail(Error::System("sync", path_, err));
  if (::fdatasync(fd_) != 0) return Fail(Error::System("sync", path_, errno));
  return {};
}

void File::StartWriteback(int64_t offset, int64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
  if (fd_ >= 0 && length > 0) {
    (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
  }
#else
  (void)offset;
  (void)length;
#endif
}

Status File::Close() {
  if (fd_ < 0) return Fail(Error::System("close", path_, EBADF));
  int fd = fd_;
  fd_ = -1;
  // The descriptor is released even when close reports an error; retrying on
  // EINTR could close a descriptor that another open has reused.
  if (::close(fd) != 0 && errno != EINTR) {
    return Fail(Error::System("close", path_, errno));
  }
  if (int err = injected(FileOp::Close, path_)) return Fail(Error::System("close", path_, err));
  return {};
}

// ---- whole files ----

// The whole of an opened file, at most `limit` bytes (see readAll), closed.
static Result<std::string> readWhole(Result<File> file, uint64_t limit) {
  if (!file) return Fail(file.error());
  auto data = readAll(*file, limit);
  if (!data) return data;
  if (auto st = file->Close(); !st) return Fail(st.error());
  return data;
}

// One byte past `limit`, so that the caller can tell a file over it.
static uint64_t pastLimit(uint64_t limit) { return limit == UINT64_MAX ? limit : limit + 1; }

Result<std::string> ReadFile(const std::string& path) {
  return readWhole(File::OpenRead(path), UINT64_MAX);
}

Result<std::string> ReadFileLimited(const std::string& path, uint64_t limit) {
  return readWhole(File::OpenRead(path), pastLimit(limit));
}

Result<std::string> ReadRegularFile(const std::string& path, uint64_t limit) {
  return readWhole(File::OpenRegular(path), pastLimit(limit));
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = openRetry(FileOp::Create, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return Fail(Error::System("open", path, errno));
  File file(fd, path);
  if (auto st = file.Write(data); !st) return st;
  return file.Close();
}

// ---- metadata ----

Result<struct stat> Stat(const std::string& path) {
  struct stat st;
  if (int err = injected(FileOp::Stat, path)) return Fail(Error::System("stat", path, err));
  if (::stat(path.c_str(), &st) != 0) return Fail(Error::System("stat", path, errno));
  return st;
}

Result<struct stat> Lstat(const std::string& path) {
  struct stat st;
  if (int err = injected(FileOp::Stat, path)) return Fail(Error::System("lstat", path, err));
  if (::lstat(path.c_str(), &st) != 0) return Fail(Error::System("lstat", path, errno));
  return st;
}

Status MakeDirs(const std::string& path) {
  if (int err = injected(FileOp::MakeDir, path)) return Fail(Error::System("mkdir", path, err));
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Error::System("mkdir", path, ENOTDIR));
  }
  // Create each missing element from the top down.
  size_t pos = 0;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    size_t end = slash == std::string::npos ? path.size() : slash;
    pos = end + 1;
    if (end == 0) continue;  // the root of an absolute path
    std::string part = path.substr(0, end);
    if (!part.empty() && part.back() == '/') continue;  // doubled slash
    if (::mkdir(part.c_str(), 0755) == 0) continue;
    int err = errno;
    if (err == EEXIST) {
      if (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return Fail(Error::System("mkdir", part, ENOTDIR));
    }
    return Fail(Error::System("mkdir", part, err));
  }
  return {};
}

// ---- path text ----

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

Result<std::string> AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return Fail(Error::System("getwd", path, errno));
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return CleanPath(JoinPath(cwd, path));
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  while (a.size() > 1 && a.back() == '/') a.remove_suffix(1);
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out.append(b);
  return out;
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return CleanPath(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  if (int err = injected(FileOp::List, path)) return Fail(Error::System("open", path, err));
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Fail(Error::System("open", path, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return Fail(Error::System("readdir", path, err));
      break;
    }
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- changes ----

Status Rename(const std::string& from, const std::string& to) {
  int err = injected(FileOp::Rename, from);
  if (err == 0 && ::rename(from.c_str(), to.c_str()) != 0) err = errno;
  if (err != 0) return Fail(Error::System("rename", from + " " + to, err));
  untrackTemp(from);
  return {};
}

// unlink(2) or rmdir(2) as `call`; a removed file is no longer pending.
static Status removeWith(int (*call)(const char*), const std::string& path) {
  int err = injected(FileOp::Remove, path);
  if (err == 0 && call(path.c_str()) != 0) err = errno;
  if (err != 0) return Fail(Error::System("remove", path, err));
  untrackTemp(path);
  return {};
}

Status Remove(const std::string& path) { return removeWith(::unlink, path); }

Status RemoveDir(const std::string& path) { return removeWith(::rmdir, path); }

Status Chmod(const std::string& path, mode_t mode) {
  if (int err = injected(FileOp::Chmod, path)) return Fail(Error::System("chmod", path, err));
  if (::chmod(path.c_str(), mode) != 0) return Fail(Error::System("chmod", path, errno));
  return {};
}

Status SyncDir(const std::string& dir) {
  int fd = openRetry(FileOp::Open, dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Fail(Error::System("open", dir, errno));
  File file(fd, dir);
  if (auto st = file.Sync(); !st) return st;
  return file.Close();
}

Result<File> LockDir(const std::string& dir, bool wait) {
  int fd = openRetry(FileOp::Open, dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Fail(Error::System("open", dir, errno));
  File file(fd, dir);
  if (int err = injected(FileOp::Lock, dir)) return Fail(Error::System("lock", dir, err));
  int op = LOCK_EX | (wait ? 0 : LOCK_NB);
  while (::flock(fd, op) != 0) {
    if (errno == EINTR) continue;
    return Fail(Error::System("lock", dir, errno));
  }
  return file;
}

}  // namespace zpa

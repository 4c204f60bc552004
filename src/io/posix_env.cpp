// The Env of a POSIX system (Linux): the one place the tool makes system
// calls. Every call that may be interrupted before it does anything is
// retried on EINTR.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "io/env.h"

namespace zpa {

namespace {

// Reads errno at the call, so it must come straight after the failing system call, before anything
// else can overwrite errno.
std::unexpected<int> lastError() { return std::unexpected(errno); }

SysStatus check(int rc) {
  if (rc != 0) return lastError();
  return {};
}

int openFlags(OpenMode mode) {
  // NoWait adds O_NOFOLLOW, so a symbolic link at the last name fails to open, and O_NONBLOCK, so
  // opening a FIFO does not wait; NoBlock keeps only the latter.
  switch (mode) {
    case OpenMode::Read: return O_RDONLY;
    case OpenMode::NoWait: return O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
    case OpenMode::NoBlock: return O_RDONLY | O_NONBLOCK;
    case OpenMode::Directory: return O_RDONLY | O_DIRECTORY;
  }
  return O_RDONLY;
}

SysResult<int> openRetry(const char* path, int flags, mode_t perms) {
  for (;;) {
    // O_CLOEXEC on every open keeps descriptors from passing into programs started with exec.
    int fd = ::open(path, flags | O_CLOEXEC, perms);
    if (fd >= 0) return fd;
    if (errno != EINTR) return lastError();
  }
}

class PosixEnv final : public Env {
 public:
  SysResult<int> Open(const std::string& path, OpenMode mode) override {
    return openRetry(path.c_str(), openFlags(mode), 0);
  }

  SysResult<int> Create(const std::string& path, CreateMode mode, mode_t perms) override {
    // Exclusive fails with EEXIST when the name exists and opens read-write; the other mode
    // truncates an existing file and opens it write-only.
    const int flags =
        mode == CreateMode::Exclusive ? O_RDWR | O_CREAT | O_EXCL : O_WRONLY | O_CREAT | O_TRUNC;
    return openRetry(path.c_str(), flags, perms);
  }

  SysResult<int> CreateUnnamed(const std::string& dir, const std::string&) override {
    // O_TMPFILE makes a file with no name in `dir`, readable and writable only by the owner;
    // LinkDescriptor can give it a name later.
    return openRetry(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
  }

  SysStatus SetBlocking(int fd, const std::string&) override {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return lastError();
    return {};
  }

  SysResult<size_t> Read(int fd, const std::string&, char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return lastError();
    }
  }

  SysResult<size_t> ReadAt(int fd, const std::string&, char* buf, size_t n,
                           int64_t offset) override {
    for (;;) {
      ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return lastError();
    }
  }

  SysResult<int64_t> Offset(int fd, const std::string&) override {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return lastError();
    return static_cast<int64_t>(at);
  }

  SysResult<size_t> Write(int fd, const std::string&, const char* data, size_t n) override {
    for (;;) {
      ssize_t put = ::write(fd, data, n);
      if (put >= 0) return static_cast<size_t>(put);
      if (errno != EINTR) return lastError();
    }
  }

  std::expected<size_t, CopyFailure> CopyRange(int from, const std::string&, int64_t offset, int to,
                                               const std::string&, size_t n) override {
    for (;;) {
      // A copy of `offset` is passed, so the caller's value stays; the output side passes nullptr
      // and so writes at, and advances, `to`'s own file offset.
      loff_t at = offset;
      ssize_t put = ::copy_file_range(from, &at, to, nullptr, n, 0);
      if (put >= 0) return static_cast<size_t>(put);
      if (errno == EINTR) continue;
      const int err = errno;
      // These errors, such as EXDEV for files on different filesystems, skip the probe below and
      // come back with the read flag unset.
      if (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EBADF) {
        return std::unexpected(CopyFailure{err, false});
      }
      // Tell a read fault from a write fault by trying the read alone.
      char probe;
      // When reading one byte at the same offset also fails, that read's errno is reported with
      // the flag set; otherwise the copy's error is put down to the write side.
      if (::pread(from, &probe, 1, offset) < 0) return std::unexpected(CopyFailure{errno, true});
      return std::unexpected(CopyFailure{err, false});
    }
  }

  SysStatus Sync(int fd, const std::string&) override { return check(::fsync(fd)); }
  SysStatus SyncData(int fd, const std::string&) override { return check(::fdatasync(fd)); }

  void StartWriteback(int fd, int64_t offset, int64_t length) override {
#ifdef SYNC_FILE_RANGE_WRITE
    // Only starts writing the range out and does not wait; errors are ignored, and a negative
    // descriptor or empty range does nothing.
    if (fd >= 0 && length > 0) {
      (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE);
    }
#else
    (void)fd;
    (void)offset;
    (void)length;
#endif
  }

  SysStatus Close(int fd, const std::string&) override {
    // The descriptor is released even when close reports an error; retrying
    // on EINTR could close a descriptor that another open has reused.
    if (::close(fd) != 0 && errno != EINTR) return lastError();
    return {};
  }

  SysResult<struct stat> Fstat(int fd, const std::string&) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return lastError();
    return st;
  }

  SysStatus Lock(int fd, const std::string&, bool wait) override {
    // Without `wait`, LOCK_NB makes a lock held elsewhere fail with EWOULDBLOCK at once instead of
    // waiting.
    const int op = LOCK_EX | (wait ? 0 : LOCK_NB);
    while (::flock(fd, op) != 0) {
      if (errno != EINTR) return lastError();
    }
    return {};
  }

  SysResult<struct stat> Stat(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return lastError();
    return st;
  }

  SysResult<struct stat> Lstat(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return lastError();
    return st;
  }

  SysStatus Chmod(const std::string& path, mode_t mode) override {
    return check(::chmod(path.c_str(), mode));
  }
  SysStatus Rename(const std::string& from, const std::string& to) override {
    return check(::rename(from.c_str(), to.c_str()));
  }
  SysStatus Remove(const std::string& path) override { return check(::unlink(path.c_str())); }
  SysStatus RemoveDir(const std::string& path) override { return check(::rmdir(path.c_str())); }
  SysStatus MakeDir(const std::string& path, mode_t mode) override {
    return check(::mkdir(path.c_str(), mode));
  }

  SysResult<DirNames> ListDir(const std::string& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return lastError();
    DirNames out;
    for (;;) {
      // readdir returns null both at the end and on an error, so errno is cleared first: ReadError
      // 0 means the whole directory was read, and names read before an error are still returned.
      errno = 0;
      struct dirent* ent = ::readdir(dir);
      if (ent == nullptr) {
        out.ReadError = errno;
        break;
      }
      std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      out.Names.emplace_back(name);
    }
    ::closedir(dir);
    return out;
  }

  SysStatus Link(const std::string& from, const std::string& to, bool follow) override {
    return check(
        ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), follow ? AT_SYMLINK_FOLLOW : 0));
  }

  SysStatus LinkDescriptor(int fd, const std::string& to) override {
    // AT_EMPTY_PATH with an empty name links the file that `fd` refers to, such as one from
    // CreateUnnamed, under `to`.
    return check(::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH));
  }

  SysResult<std::string> CurrentDir() override {
    std::string cwd(4096, '\0');
    // Starts at 4096 bytes and doubles on ERANGE, so a longer path is tried at 8192, then 16384,
    // and so on.
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return lastError();
      cwd.resize(cwd.size() * 2);
    }
    cwd.resize(cwd.find('\0'));
    return cwd;
  }

  // unlink(2) is async-signal-safe; nothing else happens here.
  void RemoveInSignalHandler(const char* path) noexcept override { ::unlink(path); }

  SysResult<void*> MapMemory(size_t size) override {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return lastError();
    return p;
  }

  void UnmapMemory(void* p, size_t size) override { ::munmap(p, size); }

  void AdviseMemory(void* p, size_t size, MemoryAdvice advice) override {
    int how = MADV_NORMAL;
    switch (advice) {
      case MemoryAdvice::HugePages: how = MADV_HUGEPAGE; break;
      case MemoryAdvice::PopulateWrite: how = MADV_POPULATE_WRITE; break;
      case MemoryAdvice::DontNeed: how = MADV_DONTNEED; break;
    }
    ::madvise(p, size, how);
  }

  size_t PageSize() override { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

  // Sets glibc malloc so that requests of 32 MiB and more get their own mapping, one arena serves
  // every thread, and the heap is padded by `step` when it grows and trimmed only once `step` is
  // free at its top; then the heap's new part is marked for huge pages.
  void TuneHeap(size_t step, size_t hugePage) override {
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(step));
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_TOP_PAD, static_cast<int>(step));
    // The break before and after a 1 MiB allocation, below the mapping threshold so it comes from
    // the heap, bounds the part just grown.
    const uintptr_t before = reinterpret_cast<uintptr_t>(::sbrk(0));
    void* volatile grow = ::malloc(1 << 20);  // volatile: kept, so the heap grows
    const uintptr_t after = reinterpret_cast<uintptr_t>(::sbrk(0));
    // Rounds `before` up to a `hugePage` boundary: with before 0x1234000 and hugePage 0x200000,
    // from is 0x1400000, and only the part from there to `after` is advised.
    const uintptr_t from = (before + hugePage - 1) / hugePage * hugePage;
    if (after > from) ::madvise(reinterpret_cast<void*>(from), after - from, MADV_HUGEPAGE);
    ::free(grow);
  }

  SysResult<std::thread> StartThread(std::function<void()> body) override {
    try {
      return std::thread(std::move(body));
    } catch (const std::system_error& e) {
      // A code of 0 in the exception is reported as EAGAIN so the failure never looks like
      // success.
      return std::unexpected(e.code().value() != 0 ? e.code().value() : EAGAIN);
    }
  }

  unsigned Cores() override {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
  }

  std::time_t Now() override { return std::time(nullptr); }

  std::tm LocalTime(std::time_t t) override {
    std::tm tm{};
    (void)::localtime_r(&t, &tm);
    return tm;
  }

  std::chrono::steady_clock::time_point MonotonicNow() override {
    return std::chrono::steady_clock::now();
  }

  void RandomBytes(unsigned char* buf, size_t n) override {
    size_t got = 0;
    // getrandom may fill fewer bytes than asked; the loop asks again for the rest, and any error
    // but EINTR leaves the fallback below to fill the buffer.
    while (got < n) {
      ssize_t r = ::getrandom(buf + got, n - got, 0);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      got += static_cast<size_t>(r);
    }
    if (got == n) return;
    // No entropy source: something that differs between calls and processes;
    // exclusive creation still prevents reuse.
    static unsigned counter = 0;
    uint64_t mix = (static_cast<uint64_t>(::getpid()) << 32) ^ reinterpret_cast<uintptr_t>(&got) ^
                   (++counter * 0x9e3779b97f4a7c15ULL);
    // Mixes the process id, an address on this call's stack and a per-process counter; byte i
    // takes byte i % 8 of mix, so a 16-byte buffer holds the same eight bytes twice.
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(mix >> (8 * (i % 8)));
  }

  sigset_t BlockSignals(std::initializer_list<int> signals) override {
    sigset_t set, old;
    sigemptyset(&set);
    for (int sig : signals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    return old;
  }

  void RestoreSignals(const sigset_t& old) override { pthread_sigmask(SIG_SETMASK, &old, nullptr); }

  void Raise(int sig) override { ::raise(sig); }

  bool CatchSignal(int sig, void (*handler)(int)) override {
    struct sigaction old{};
    // A signal already ignored is left ignored, and false is returned.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return false;
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER leaves the signal unblocked while the handler runs, so a raise of it from inside
    // the handler, as ResendWithDefault does, is delivered at once.
    action.sa_flags = SA_NODEFER;
    return ::sigaction(sig, &action, nullptr) == 0;
  }

  // Restores the default action before raising, so the signal now has its default effect instead
  // of reaching the handler again.
  void ResendWithDefault(int sig) noexcept override {
    struct sigaction standard{};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(sig, &standard, nullptr);
    ::raise(sig);
  }

  bool IsTerminal(int fd) override { return ::isatty(fd) == 1; }

  SysStatus SetEcho(int fd, bool on) override {
    struct termios mode{};
    if (::tcgetattr(fd, &mode) != 0) return std::unexpected(errno);
    if (on) {
      mode.c_lflag |= ECHO;
    } else {
      mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    }
    if (::tcsetattr(fd, TCSANOW, &mode) != 0) return std::unexpected(errno);
    return {};
  }
};

}  // namespace

// A function-local static: built on the first call, with initialization the language makes
// thread-safe, and the same object returned on every call.
Env& DefaultEnv() {
  static PosixEnv env;
  return env;
}

}  // namespace zpa

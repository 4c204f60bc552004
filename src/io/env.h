// Everything the tool asks of the operating system, behind one interface:
// files and directories, memory maps, threads, the clock, signals and the
// terminal. PosixEnv (DefaultEnv) makes the calls; an EnvWrapper hands them to
// another Env, and FaultEnv, one of those, makes chosen calls fail for tests.
// Callers pass the Env down from main.
//
// Calls report the system's errno, not an Error: the file layer above names
// the operation and the path in its messages. Calls on a descriptor also take
// the path it was opened under, so that a wrapper can match it.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zpa {

// A value, or the errno the system failed with.
template <class T>
using SysResult = std::expected<T, int>;
// Success, or the errno.
using SysStatus = std::expected<void, int>;

// How an existing file is opened (each adds O_CLOEXEC; EINTR is retried).
enum class OpenMode {
  Read,       // O_RDONLY
  NoWait,     // O_RDONLY | O_NOFOLLOW | O_NONBLOCK: never follows a link in
              // the last element nor waits on a FIFO or a device
  NoBlock,    // O_RDONLY | O_NONBLOCK: follows links, never waits on opening
  Directory,  // O_RDONLY | O_DIRECTORY
};

// How a file is created (each with O_CLOEXEC).
enum class CreateMode {
  Exclusive,  // O_RDWR | O_CREAT | O_EXCL
  Truncate,   // O_WRONLY | O_CREAT | O_TRUNC
};

// Advice on a range of memory (madvise).
enum class MemoryAdvice {
  HugePages,      // MADV_HUGEPAGE
  PopulateWrite,  // MADV_POPULATE_WRITE
  DontNeed,       // MADV_DONTNEED
};

// The names in a directory, without "." and "..", in the system's order; a
// failure while reading the names (after a successful open) is ReadError.
struct DirNames {
  std::vector<std::string> Names;
  int ReadError = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // ---- opening and creating ----
  virtual SysResult<int> Open(const std::string& path, OpenMode mode) = 0;
  virtual SysResult<int> Create(const std::string& path, CreateMode mode, mode_t perms) = 0;
  // An unnamed file in `dir` (O_TMPFILE, O_RDWR, mode 0600). `label` is the
  // name it goes by until linked.
  virtual SysResult<int> CreateUnnamed(const std::string& dir, const std::string& label) = 0;
  // Clears O_NONBLOCK on a descriptor opened with NoWait or NoBlock.
  virtual SysStatus SetBlocking(int fd, const std::string& path) = 0;

  // ---- descriptors ----
  // One read(2) of up to n bytes; 0 at the end. EINTR is retried.
  virtual SysResult<size_t> Read(int fd, const std::string& path, char* buf, size_t n) = 0;
  // One pread(2) at `offset`; the descriptor's position is left alone.
  virtual SysResult<size_t> ReadAt(int fd, const std::string& path, char* buf, size_t n,
                                   int64_t offset) = 0;
  // The descriptor's current position (lseek SEEK_CUR).
  virtual SysResult<int64_t> Offset(int fd, const std::string& path) = 0;
  // One write(2) of up to n bytes. EINTR is retried.
  virtual SysResult<size_t> Write(int fd, const std::string& path, const char* data, size_t n) = 0;
  // One copy_file_range(2) from `from` at `offset` to `to` at its position.
  // A failure tells whether reading `from` is what failed.
  struct CopyFailure {
    int Errno = 0;
    bool Reading = false;
  };
  virtual std::expected<size_t, CopyFailure> CopyRange(int from, const std::string& fromPath,
                                                       int64_t offset, int to,
                                                       const std::string& toPath, size_t n) = 0;
  virtual SysStatus Sync(int fd, const std::string& path) = 0;      // fsync
  virtual SysStatus SyncData(int fd, const std::string& path) = 0;  // fdatasync
  // Starts write-back of a range without waiting (a hint; nothing reported).
  virtual void StartWriteback(int fd, int64_t offset, int64_t length) = 0;
  // Releases the descriptor even when reporting an error.
  virtual SysStatus Close(int fd, const std::string& path) = 0;
  virtual SysResult<struct stat> Fstat(int fd, const std::string& path) = 0;
  // An exclusive flock; with `wait` false a held lock fails with EWOULDBLOCK.
  virtual SysStatus Lock(int fd, const std::string& path, bool wait) = 0;

  // ---- names ----
  virtual SysResult<struct stat> Stat(const std::string& path) = 0;
  virtual SysResult<struct stat> Lstat(const std::string& path) = 0;
  virtual SysStatus Chmod(const std::string& path, mode_t mode) = 0;
  virtual SysStatus Rename(const std::string& from, const std::string& to) = 0;
  virtual SysStatus Remove(const std::string& path) = 0;  // unlink
  virtual SysStatus RemoveDir(const std::string& path) = 0;
  virtual SysStatus MakeDir(const std::string& path, mode_t mode) = 0;
  virtual SysResult<DirNames> ListDir(const std::string& path) = 0;
  // A hard link `to` of the file `from`; with `follow`, a link `from` is
  // followed (linking /proc/self/fd/N names the open file).
  virtual SysStatus Link(const std::string& from, const std::string& to, bool follow) = 0;
  // A name `to` for the open descriptor (linkat AT_EMPTY_PATH).
  virtual SysStatus LinkDescriptor(int fd, const std::string& to) = 0;
  virtual SysResult<std::string> CurrentDir() = 0;
  // Unlinks without anything but the system call: for a signal handler.
  virtual void RemoveInSignalHandler(const char* path) noexcept = 0;

  // ---- memory ----
  // Anonymous private read-write pages.
  virtual SysResult<void*> MapMemory(size_t size) = 0;
  virtual void UnmapMemory(void* p, size_t size) = 0;
  virtual void AdviseMemory(void* p, size_t size, MemoryAdvice advice) = 0;
  virtual size_t PageSize() = 0;
  // Tunes the C library's allocator for the tool's buffers (see cli/heap).
  virtual void TuneHeap(size_t step, size_t hugePage) = 0;

  // ---- threads, time, randomness ----
  // A thread running `body`, or the errno when the system gives none.
  virtual SysResult<std::thread> StartThread(std::function<void()> body) = 0;
  // The processors the tool may plan its threads for (at least 1).
  virtual unsigned Cores() = 0;
  // Wall-clock time.
  virtual std::time_t Now() = 0;
  // `t` in the local time zone (localtime_r; a time it cannot convert gives
  // what it leaves in a zeroed struct).
  virtual std::tm LocalTime(std::time_t t) = 0;
  // A clock that only goes forward, for measuring how long something takes.
  virtual std::chrono::steady_clock::time_point MonotonicNow() = 0;
  // Fills `buf` with random bytes; something that differs between calls and
  // processes where the system has no entropy source.
  virtual void RandomBytes(unsigned char* buf, size_t n) = 0;

  // ---- signals and the terminal ----
  // Blocks `signals` on the calling thread; returns the old mask.
  virtual sigset_t BlockSignals(std::initializer_list<int> signals) = 0;
  virtual void RestoreSignals(const sigset_t& old) = 0;
  // Sends `sig` to the process (raise).
  virtual void Raise(int sig) = 0;
  // Installs `handler` for `sig` (SA_NODEFER) unless it was ignored when the
  // process started; false when it was left alone.
  virtual bool CatchSignal(int sig, void (*handler)(int)) = 0;
  // From a signal handler: restores the default action of `sig` and raises
  // it again, so the process ends as the signal would have ended it.
  virtual void ResendWithDefault(int sig) noexcept = 0;
  // Whether the descriptor is a terminal.
  virtual bool IsTerminal(int fd) = 0;
  // Turns the echo of typed characters on or off on a terminal (a
  // passphrase is read with it off). Safe in a signal handler: only
  // tcgetattr and tcsetattr.
  virtual SysStatus SetEcho(int fd, bool on) = 0;
};

// The process's POSIX Env.
Env& DefaultEnv();

}  // namespace zpa

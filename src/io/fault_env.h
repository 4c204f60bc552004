// An Env for tests that passes every call to another Env except those it is
// told to fail: the n-th call of a kind on a path that contains some text
// fails with a chosen errno, as if the system had refused it. It can also
// run an action just before such a call, refuse to start threads, and pin
// the number of cores or the clocks.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "io/env.h"
#include "io/env_wrapper.h"

namespace zpa {

// The kinds of call a fault can be armed on.
enum class FaultKind {
  Open,     // opening an existing file or directory
  Create,   // creating a file (temporary, unnamed or direct)
  Read,     // read(2), and the reading side of a copy
  ReadAt,   // pread(2)
  Seek,     // asking a descriptor's position
  Write,    // write(2), and the writing side of a copy
  Sync,     // fsync or fdatasync of a file or a directory
  Close,
  Stat,     // stat, lstat, fstat
  Chmod,
  Rename,   // matched on the old name
  Remove,   // of a file or an empty directory
  MakeDir,
  List,     // reading a directory's names
  Lock,
  Link,     // a new name for a file, matched on the new name
  Map,      // mapping memory (the path is "")
  Thread,   // starting a thread (the path is ""): a failed one is refused
};

class FaultEnv final : public EnvWrapper {
 public:
  // One armed fault. Counts are kept across threads.
  class Fault {
   public:
    // Runs `action` at the n-th call, before it fails (or goes ahead): a
    // signal raised there arrives at a chosen step.
    Fault& Before(std::function<void()> action) {
      before_ = std::move(action);
      return *this;
    }
    // Matching calls seen so far, and whether the n-th has come.
    int Calls() const { return calls_.load(); }
    bool Fired() const { return nth_ > 0 && Calls() >= nth_; }

   private:
    friend class FaultEnv;
    Fault(FaultKind kind, int nth, int error, std::string pathPart)
        : kind_(kind), nth_(nth), error_(error), pathPart_(std::move(pathPart)) {}
    FaultKind kind_;
    int nth_;
    int error_;
    std::string pathPart_;
    std::atomic<int> calls_{0};
    std::function<void()> before_;
  };

  explicit FaultEnv(Env& base = DefaultEnv()) : EnvWrapper(base) {}
  FaultEnv(const FaultEnv&) = delete;
  FaultEnv& operator=(const FaultEnv&) = delete;

  // The n-th call (from 1) of `kind` whose path contains `pathPart` fails
  // with `error` (0: goes ahead, for Before); with `nth` 0 it only counts.
  // A failed close still releases the descriptor. Several faults may be
  // armed at once; each call is counted by every fault that matches it,
  // and the first one armed that fails it wins. Arm before handing the Env
  // to other threads.
  Fault& Fail(FaultKind kind, int nth, int error, std::string pathPart = "");
  // Only counts the calls of `kind` on matching paths.
  Fault& Count(FaultKind kind, std::string pathPart = "") {
    return Fail(kind, 0, 0, std::move(pathPart));
  }

  // Every thread is refused (EAGAIN) from now on, or allowed again; a Thread
  // fault refuses a chosen one.
  void RefuseThreads(bool refuse = true) { refuseThreads_.store(refuse); }
  // Cores() answers `cores` (0: the base Env's answer).
  void PinCores(unsigned cores) { cores_.store(cores); }
  // Now() answers `now` (0: the base Env's clock).
  void PinClock(std::time_t now) { now_.store(now); }
  // MonotonicNow() answers `now` from now on.
  void PinMonotonic(std::chrono::steady_clock::time_point now) {
    monotonic_.store(now.time_since_epoch().count());
  }

  // The calls a fault can be armed on, and those that can be pinned; every
  // other call goes to the base Env as it is.
  SysResult<int> Open(const std::string& path, OpenMode mode) override;
  SysResult<int> Create(const std::string& path, CreateMode mode, mode_t perms) override;
  SysResult<int> CreateUnnamed(const std::string& dir, const std::string& label) override;
  SysStatus SetBlocking(int fd, const std::string& path) override;
  SysResult<size_t> Read(int fd, const std::string& path, char* buf, size_t n) override;
  SysResult<size_t> ReadAt(int fd, const std::string& path, char* buf, size_t n,
                           int64_t offset) override;
  SysResult<int64_t> Offset(int fd, const std::string& path) override;
  SysResult<size_t> Write(int fd, const std::string& path, const char* data, size_t n) override;
  std::expected<size_t, CopyFailure> CopyRange(int from, const std::string& fromPath,
                                               int64_t offset, int to, const std::string& toPath,
                                               size_t n) override;
  SysStatus Sync(int fd, const std::string& path) override;
  SysStatus SyncData(int fd, const std::string& path) override;
  SysStatus Close(int fd, const std::string& path) override;
  SysResult<struct stat> Fstat(int fd, const std::string& path) override;
  SysStatus Lock(int fd, const std::string& path, bool wait) override;
  SysResult<struct stat> Stat(const std::string& path) override;
  SysResult<struct stat> Lstat(const std::string& path) override;
  SysStatus Chmod(const std::string& path, mode_t mode) override;
  SysStatus Rename(const std::string& from, const std::string& to) override;
  SysStatus Remove(const std::string& path) override;
  SysStatus RemoveDir(const std::string& path) override;
  SysStatus MakeDir(const std::string& path, mode_t mode) override;
  SysResult<DirNames> ListDir(const std::string& path) override;
  SysStatus Link(const std::string& from, const std::string& to, bool follow) override;
  SysStatus LinkDescriptor(int fd, const std::string& to) override;
  SysResult<void*> MapMemory(size_t size) override;
  SysResult<std::thread> StartThread(std::function<void()> body) override;
  unsigned Cores() override;
  std::time_t Now() override;
  std::chrono::steady_clock::time_point MonotonicNow() override;

 private:
  // The errno the call of `kind` on `path` must fail with, or 0.
  int check(FaultKind kind, std::string_view path);

  static constexpr std::chrono::steady_clock::rep kUnpinned =
      std::numeric_limits<std::chrono::steady_clock::rep>::min();

  std::mutex mu_;            // guards the list, not the counts
  std::deque<std::unique_ptr<Fault>> faults_;
  std::atomic<bool> refuseThreads_{false};
  std::atomic<unsigned> cores_{0};
  std::atomic<std::time_t> now_{0};
  std::atomic<std::chrono::steady_clock::rep> monotonic_{kUnpinned};
};

}  // namespace zpa

// An Env that hands every call to another Env, its target. A class that
// changes a few calls (FaultEnv) derives from it and overrides only those;
// a call added to Env is forwarded here once.
#pragma once

#include <utility>

#include "io/env.h"

namespace zpa {

// Holds only a reference to its target: it neither owns nor destroys that Env, so the target must
// outlive the wrapper. Each override passes its arguments through unchanged and returns the
// target's result as it is, so a derived class changes only the calls it overrides.
class EnvWrapper : public Env {
 public:
  // Binds the target once; a reference member cannot be reseated, so a wrapper forwards to the
  // same Env for its whole life.
  explicit EnvWrapper(Env& target) : target_(target) {}
  // A wrapper of a wrapper sends its calls to that wrapper, never past it:
  // there is no copying one.
  explicit EnvWrapper(EnvWrapper& target) : target_(target) {}
  // With copying from a const wrapper refused, a new wrapper comes only from one of the explicit
  // constructors, and so always forwards to the Env it was given.
  EnvWrapper(const EnvWrapper&) = delete;
  EnvWrapper& operator=(const EnvWrapper&) = delete;

  // The Env the calls go to.
  Env& target() const { return target_; }

  SysResult<int> Open(const std::string& path, OpenMode mode) override {
    return target_.Open(path, mode);
  }
  SysResult<int> Create(const std::string& path, CreateMode mode, mode_t perms) override {
    return target_.Create(path, mode, perms);
  }
  // The label goes to the target untouched, so a target that matches calls on it sees the same
  // text the caller built.
  SysResult<int> CreateUnnamed(const std::string& dir, const std::string& label) override {
    return target_.CreateUnnamed(dir, label);
  }
  SysStatus SetBlocking(int fd, const std::string& path) override {
    return target_.SetBlocking(fd, path);
  }

  SysResult<size_t> Read(int fd, const std::string& path, char* buf, size_t n) override {
    return target_.Read(fd, path, buf, n);
  }
  SysResult<size_t> ReadAt(int fd, const std::string& path, char* buf, size_t n,
                           int64_t offset) override {
    return target_.ReadAt(fd, path, buf, n, offset);
  }
  SysResult<int64_t> Offset(int fd, const std::string& path) override {
    return target_.Offset(fd, path);
  }
  SysResult<size_t> Write(int fd, const std::string& path, const char* data, size_t n) override {
    return target_.Write(fd, path, data, n);
  }
  std::expected<size_t, CopyFailure> CopyRange(int from, const std::string& fromPath,
                                               int64_t offset, int to, const std::string& toPath,
                                               size_t n) override {
    return target_.CopyRange(from, fromPath, offset, to, toPath, n);
  }
  // Sync and SyncData stay separate calls here, so a target can tell a full sync from a data-only
  // one.
  SysStatus Sync(int fd, const std::string& path) override { return target_.Sync(fd, path); }
  SysStatus SyncData(int fd, const std::string& path) override {
    return target_.SyncData(fd, path);
  }
  // No result comes back, so whatever the target does on failure is not visible to the caller.
  void StartWriteback(int fd, int64_t offset, int64_t length) override {
    target_.StartWriteback(fd, offset, length);
  }
  // Whether the descriptor is released when the close fails is up to the target; this line adds
  // nothing either way.
  SysStatus Close(int fd, const std::string& path) override { return target_.Close(fd, path); }
  SysResult<struct stat> Fstat(int fd, const std::string& path) override {
    return target_.Fstat(fd, path);
  }
  SysStatus Lock(int fd, const std::string& path, bool wait) override {
    return target_.Lock(fd, path, wait);
  }

  SysResult<struct stat> Stat(const std::string& path) override { return target_.Stat(path); }
  SysResult<struct stat> Lstat(const std::string& path) override { return target_.Lstat(path); }
  SysStatus Chmod(const std::string& path, mode_t mode) override {
    return target_.Chmod(path, mode);
  }
  SysStatus Rename(const std::string& from, const std::string& to) override {
    return target_.Rename(from, to);
  }
  SysStatus Remove(const std::string& path) override { return target_.Remove(path); }
  SysStatus RemoveDir(const std::string& path) override { return target_.RemoveDir(path); }
  SysStatus MakeDir(const std::string& path, mode_t mode) override {
    return target_.MakeDir(path, mode);
  }
  SysResult<DirNames> ListDir(const std::string& path) override { return target_.ListDir(path); }
  SysStatus Link(const std::string& from, const std::string& to, bool follow) override {
    return target_.Link(from, to, follow);
  }
  SysStatus LinkDescriptor(int fd, const std::string& to) override {
    return target_.LinkDescriptor(fd, to);
  }
  SysResult<std::string> CurrentDir() override { return target_.CurrentDir(); }
  // Kept noexcept and free of allocation here; RemovePendingTempFiles calls it while walking slots
  // from a signal handler, so the forwarding adds only a virtual call.
  void RemoveInSignalHandler(const char* path) noexcept override {
    target_.RemoveInSignalHandler(path);
  }

  SysResult<void*> MapMemory(size_t size) override { return target_.MapMemory(size); }
  void UnmapMemory(void* p, size_t size) override { target_.UnmapMemory(p, size); }
  void AdviseMemory(void* p, size_t size, MemoryAdvice advice) override {
    target_.AdviseMemory(p, size, advice);
  }
  size_t PageSize() override { return target_.PageSize(); }
  void TuneHeap(size_t step, size_t hugePage) override { target_.TuneHeap(step, hugePage); }

  // The callable is moved on, so the body is not copied on its way to the target.
  SysResult<std::thread> StartThread(std::function<void()> body) override {
    return target_.StartThread(std::move(body));
  }
  unsigned Cores() override { return target_.Cores(); }
  // A FaultEnv as target answers its pinned clock here, and the wrapper hands that answer on
  // unchanged.
  std::time_t Now() override { return target_.Now(); }
  std::tm LocalTime(std::time_t t) override { return target_.LocalTime(t); }
  std::chrono::steady_clock::time_point MonotonicNow() override { return target_.MonotonicNow(); }
  void RandomBytes(unsigned char* buf, size_t n) override { target_.RandomBytes(buf, n); }

  // The mask returned comes from the target, and RestoreSignals sends it back to the same target,
  // so the pair stays matched.
  sigset_t BlockSignals(std::initializer_list<int> signals) override {
    return target_.BlockSignals(signals);
  }
  void RestoreSignals(const sigset_t& old) override { target_.RestoreSignals(old); }
  void Raise(int sig) override { target_.Raise(sig); }
  bool CatchSignal(int sig, void (*handler)(int)) override {
    return target_.CatchSignal(sig, handler);
  }
  void ResendWithDefault(int sig) noexcept override { target_.ResendWithDefault(sig); }
  bool IsTerminal(int fd) override { return target_.IsTerminal(fd); }
  SysStatus SetEcho(int fd, bool on) override { return target_.SetEcho(fd, on); }

 private:
  // Fixed at construction; target() exposes it for derived classes that forward the calls they do
  // not refuse.
  Env& target_;
};

}  // namespace zpa

/*
 * Each call a fault can be armed on first asks check whether a fault is due and, if so, returns
 * that errno as a failure without reaching the target Env; otherwise the call goes on to the
 * target. check counts the call against every armed fault of the same kind whose text occurs in
 * the path, then runs the due faults' actions outside the lock and picks their error. Close
 * differs: the real close happens first, so the descriptor is released even when a fault fails it.
 * Cores, Now and MonotonicNow answer a pinned value when one is set.
 */
#include "io/fault_env.h"

#include <cerrno>

namespace zpa {

namespace {

// Turns an errno into the unexpected value that converts to either a SysResult or a SysStatus
// failure.
std::unexpected<int> refused(int err) { return std::unexpected(err); }

}  // namespace

// Fault's constructor is private and FaultEnv is its friend, so it is built with new rather than
// make_unique. Held by unique_ptr in a deque, each Fault keeps its address as more are armed, so
// the returned reference stays valid. List order is arming order, which decides whose error wins
// in check.
FaultEnv::Fault& FaultEnv::Fail(FaultKind kind, int nth, int error, std::string pathPart) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::unique_ptr<Fault>(new Fault(kind, nth, error, std::move(pathPart))));
  return *faults_.back();
}

// Example: a fault armed with nth 2 on "/b". A call on "/a" is not counted; the first "/b" call
// makes calls_ 1 and goes ahead; the second makes it 2, equal to nth, so it is due; the third
// makes it 3 and goes ahead again. With nth 0 a fault is never due, because the count after the
// call is at least 1. An empty pathPart occurs in every path.
int FaultEnv::check(FaultKind kind, std::string_view path) {
  // The matching faults are picked under the lock; their actions run
  // outside it, so that an action may call this Env again (or raise a
  // signal whose handler does).
  Fault* hits[8];
  size_t count = 0;
  {
    std::lock_guard lock(mu_);
    for (const std::unique_ptr<Fault>& f : faults_) {
      if (f->kind_ != kind || path.find(f->pathPart_) == std::string_view::npos) continue;
      // fetch_add returns the count before this call, so adding 1 gives this call's number.
      if (f->calls_.fetch_add(1) + 1 == f->nth_ && count < std::size(hits)) hits[count++] = f.get();
    }
  }
  int error = 0;
  // Every due fault's action runs, in arming order. The error comes from the first due fault with
  // a nonzero one. In the test, a fault with error 0 and an action is due together with one armed
  // later with EDQUOT: the action runs and EDQUOT is returned.
  for (size_t i = 0; i < count; ++i) {
    if (hits[i]->before_) hits[i]->before_();
    if (error == 0) error = hits[i]->error_;
  }
  return error;
}

SysResult<int> FaultEnv::Open(const std::string& path, OpenMode mode) {
  if (int err = check(FaultKind::Open, path)) return refused(err);
  return target().Open(path, mode);
}

SysResult<int> FaultEnv::Create(const std::string& path, CreateMode mode, mode_t perms) {
  if (int err = check(FaultKind::Create, path)) return refused(err);
  return target().Create(path, mode, perms);
}

SysResult<int> FaultEnv::CreateUnnamed(const std::string& dir, const std::string& label) {
  // Matched on the label, which File::CreateUnnamed builds as dir/prefix*suffix, so a pathPart
  // naming the directory or the prefix still matches.
  if (int err = check(FaultKind::Create, label)) return refused(err);
  return target().CreateUnnamed(dir, label);
}

SysStatus FaultEnv::SetBlocking(int fd, const std::string& path) {
  // Counted as an Open, since File::OpenRegular calls it as the last step of an open; a fault can
  // fail it there.
  if (int err = check(FaultKind::Open, path)) return refused(err);
  return target().SetBlocking(fd, path);
}

SysResult<size_t> FaultEnv::Read(int fd, const std::string& path, char* buf, size_t n) {
  if (int err = check(FaultKind::Read, path)) return refused(err);
  return target().Read(fd, path, buf, n);
}

SysResult<size_t> FaultEnv::ReadAt(int fd, const std::string& path, char* buf, size_t n,
                                   int64_t offset) {
  if (int err = check(FaultKind::ReadAt, path)) return refused(err);
  return target().ReadAt(fd, path, buf, n, offset);
}

SysResult<int64_t> FaultEnv::Offset(int fd, const std::string& path) {
  if (int err = check(FaultKind::Seek, path)) return refused(err);
  return target().Offset(fd, path);
}

SysResult<size_t> FaultEnv::Write(int fd, const std::string& path, const char* data, size_t n) {
  if (int err = check(FaultKind::Write, path)) return refused(err);
  return target().Write(fd, path, data, n);
}

std::expected<size_t, Env::CopyFailure> FaultEnv::CopyRange(int from, const std::string& fromPath,
                                                            int64_t offset, int to,
                                                            const std::string& toPath, size_t n) {
  // The read side is checked first, on the source path, and Reading true makes File::CopyFrom
  // report it as a read failure. When it fails, the write check does not run, so Write faults do
  // not count that call.
  if (int err = check(FaultKind::Read, fromPath)) return std::unexpected(CopyFailure{err, true});
  if (int err = check(FaultKind::Write, toPath)) return std::unexpected(CopyFailure{err, false});
  return target().CopyRange(from, fromPath, offset, to, toPath, n);
}

SysStatus FaultEnv::Sync(int fd, const std::string& path) {
  if (int err = check(FaultKind::Sync, path)) return refused(err);
  return target().Sync(fd, path);
}

SysStatus FaultEnv::SyncData(int fd, const std::string& path) {
  if (int err = check(FaultKind::Sync, path)) return refused(err);
  return target().SyncData(fd, path);
}

SysStatus FaultEnv::Close(int fd, const std::string& path) {
  // The descriptor goes in every case, as a real close's does.
  SysStatus closed = target().Close(fd, path);
  // The fault's error replaces whatever the real close returned.
  if (int err = check(FaultKind::Close, path)) return refused(err);
  return closed;
}

SysResult<struct stat> FaultEnv::Fstat(int fd, const std::string& path) {
  if (int err = check(FaultKind::Stat, path)) return refused(err);
  return target().Fstat(fd, path);
}

SysStatus FaultEnv::Lock(int fd, const std::string& path, bool wait) {
  if (int err = check(FaultKind::Lock, path)) return refused(err);
  return target().Lock(fd, path, wait);
}

SysResult<struct stat> FaultEnv::Stat(const std::string& path) {
  if (int err = check(FaultKind::Stat, path)) return refused(err);
  return target().Stat(path);
}

SysResult<struct stat> FaultEnv::Lstat(const std::string& path) {
  if (int err = check(FaultKind::Stat, path)) return refused(err);
  return target().Lstat(path);
}

SysStatus FaultEnv::Chmod(const std::string& path, mode_t mode) {
  if (int err = check(FaultKind::Chmod, path)) return refused(err);
  return target().Chmod(path, mode);
}

SysStatus FaultEnv::Rename(const std::string& from, const std::string& to) {
  // Matched on the old name only.
  if (int err = check(FaultKind::Rename, from)) return refused(err);
  return target().Rename(from, to);
}

SysStatus FaultEnv::Remove(const std::string& path) {
  if (int err = check(FaultKind::Remove, path)) return refused(err);
  return target().Remove(path);
}

SysStatus FaultEnv::RemoveDir(const std::string& path) {
  if (int err = check(FaultKind::Remove, path)) return refused(err);
  return target().RemoveDir(path);
}

SysStatus FaultEnv::MakeDir(const std::string& path, mode_t mode) {
  if (int err = check(FaultKind::MakeDir, path)) return refused(err);
  return target().MakeDir(path, mode);
}

SysResult<DirNames> FaultEnv::ListDir(const std::string& path) {
  if (int err = check(FaultKind::List, path)) return refused(err);
  return target().ListDir(path);
}

SysStatus FaultEnv::Link(const std::string& from, const std::string& to, bool follow) {
  // Matched on the new name, the one the link makes.
  if (int err = check(FaultKind::Link, to)) return refused(err);
  return target().Link(from, to, follow);
}

SysStatus FaultEnv::LinkDescriptor(int fd, const std::string& to) {
  if (int err = check(FaultKind::Link, to)) return refused(err);
  return target().LinkDescriptor(fd, to);
}

SysResult<void*> FaultEnv::MapMemory(size_t size) {
  // The path is empty, so only faults armed with an empty pathPart match.
  if (int err = check(FaultKind::Map, "")) return refused(err);
  return target().MapMemory(size);
}

SysResult<std::thread> FaultEnv::StartThread(std::function<void()> body) {
  // The check runs even while all threads are refused, so Thread faults count every start; the
  // test counts five starts with one refused by a fault and one by RefuseThreads.
  int err = check(FaultKind::Thread, "");
  if (refuseThreads_.load()) err = EAGAIN;
  if (err != 0) return refused(err);
  return target().StartThread(std::move(body));
}

unsigned FaultEnv::Cores() {
  const unsigned pinned = cores_.load();
  // 0 means unpinned, so a count of zero cores cannot be pinned.
  return pinned != 0 ? pinned : target().Cores();
}

std::time_t FaultEnv::Now() {
  const std::time_t pinned = now_.load();
  // 0 means unpinned, so the epoch itself cannot be pinned as the time.
  return pinned != 0 ? pinned : target().Now();
}

std::chrono::steady_clock::time_point FaultEnv::MonotonicNow() {
  const std::chrono::steady_clock::rep pinned = monotonic_.load();
  // The unpinned marker is the lowest tick count, so any other point, the clock's epoch included,
  // can be pinned; the stored count is turned back into a time point.
  if (pinned == kUnpinned) return target().MonotonicNow();
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(pinned));
}

}  // namespace zpa

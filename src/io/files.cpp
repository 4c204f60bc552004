#include "io/files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zpa {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

std::unexpected<Error> sysFail(const char* op, const std::string& path, int err) {
  return Fail(Error::System(op, path, err));
}

// Reads the whole of fd into a string, stopping after `limit` bytes.
Result<std::string> readAll(File& file, uint64_t limit) {
  std::string data;
  SysResult<struct stat> st = file.env().Fstat(file.fd(), file.path());
  if (st && S_ISREG(st->st_mode) && st->st_size > 0) {
    uint64_t hint = std::min<uint64_t>(static_cast<uint64_t>(st->st_size), limit);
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
std::string randomName(Env& env) {
  unsigned char bytes[6];
  env.RandomBytes(bytes, sizeof bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Temporary files to remove should a signal end the process, as many as a
// command holds at once (an import of a thousand packages stages thousands).
// A slot is free (0), being filled or emptied (1), or names a live file (2);
// the signal handler looks only at slots in state 2, whose path is complete.
// Slots come in chunks that are never freed, linked so that the handler can
// walk them without a lock; everything else about them (which are free,
// which slot holds which path) is kept under a mutex the handler never takes.
// Other threads run on while the handler removes the files: once it has
// begun (tempFilesRefused), a thread that makes one more removes it itself.
// Every store and load between the two sides is sequentially consistent, so
// that of a file tracked as the handler begins, either the handler sees the
// slot or the thread sees the refusal.
struct TempSlot {
  std::atomic<int> state{0};
  std::atomic<char*> path{nullptr};  // owned by the slot; complete in state 2
};
constexpr size_t kTempSlotsPerChunk = 64;
struct TempChunk {
  TempSlot slots[kTempSlotsPerChunk];
  std::atomic<TempChunk*> next{nullptr};
};
TempChunk firstTempChunk;
std::atomic<bool> tempFilesRefused{false};

struct TempRegistry {
  std::mutex mu;
  TempChunk* last = &firstTempChunk;
  std::vector<TempSlot*> free;
  std::unordered_map<std::string, TempSlot*> byPath;
  bool started = false;
};
// Never destroyed: a thread may still track a file while the process exits.
TempRegistry& tempRegistry() {
  static TempRegistry* registry = new TempRegistry;
  return *registry;
}

// Drops a slot's path and gives the slot back; under the registry's mutex,
// with the slot in state 1 or emptied by the cleanup (state 0).
void freeSlot(TempRegistry& r, TempSlot& slot) {
  delete[] slot.path.exchange(nullptr);
  slot.state.store(0);
  r.free.push_back(&slot);
}

// Forgets the slot tracking `path`, if any; under the registry's mutex.
void forgetTemp(TempRegistry& r, const std::string& path) {
  auto it = r.byPath.find(path);
  if (it == r.byPath.end()) return;
  TempSlot& slot = *it->second;
  r.byPath.erase(it);
  int expected = 2;
  // A slot the cleanup emptied (0) is free again too; one it is emptying
  // (1) is left to it.
  if (slot.state.compare_exchange_strong(expected, 1) || expected == 0) freeSlot(r, slot);
}

void trackTemp(Env& env, const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  TempRegistry& r = tempRegistry();
  std::lock_guard lock(r.mu);
  if (!r.started) {
    r.started = true;
    for (TempSlot& slot : firstTempChunk.slots) r.free.push_back(&slot);
  }
  // A name made again after its file was removed behind this layer's back.
  forgetTemp(r, path);
  if (r.free.empty()) {
    auto* chunk = new TempChunk;
    for (TempSlot& slot : chunk->slots) r.free.push_back(&slot);
    r.last->next.store(chunk);
    r.last = chunk;
  }
  TempSlot& slot = *r.free.back();
  r.free.pop_back();
  slot.state.store(1);
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  slot.path.store(copy);
  slot.state.store(2);
  r.byPath.emplace(path, &slot);
  // The process is ending, and the handler may have passed this slot.
  if (tempFilesRefused.load()) (void)env.Remove(path);
}

void untrackTemp(const std::string& path) {
  TempRegistry& r = tempRegistry();
  std::lock_guard lock(r.mu);
  forgetTemp(r, path);
}

// Holds back the signals that end a command with cleanup while a temporary
// file is created and tracked, so that none is created untracked.
class InterruptBlock {
 public:
  explicit InterruptBlock(Env& env)
      : env_(env), old_(env.BlockSignals({SIGINT, SIGTERM, SIGHUP})) {}
  ~InterruptBlock() { env_.RestoreSignals(old_); }
  InterruptBlock(const InterruptBlock&) = delete;
  InterruptBlock& operator=(const InterruptBlock&) = delete;

 private:
  Env& env_;
  sigset_t old_;
};

}  // namespace

void RefuseNewTempFiles() noexcept { tempFilesRefused.store(true); }

void RemovePendingTempFiles(Env& env) noexcept {
  for (TempChunk* chunk = &firstTempChunk; chunk != nullptr; chunk = chunk->next.load()) {
    for (TempSlot& slot : chunk->slots) {
      int expected = 2;
      if (!slot.state.compare_exchange_strong(expected, 1)) continue;
      env.RemoveInSignalHandler(slot.path.load());
      slot.state.store(0);
    }
  }
}

// ---- File ----

File::File(File&& other) noexcept
    : env_(other.env_), fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)env_->Close(fd_, path_);
    env_ = other.env_;
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) (void)env_->Close(fd_, path_);
}

Result<File> File::OpenRead(Env& env, const std::string& path) {
  SysResult<int> fd = env.Open(path, OpenMode::Read);
  if (!fd) return sysFail("open", path, fd.error());
  return File(env, *fd, path);
}

Result<File> File::OpenRegular(Env& env, const std::string& path, LastLink link) {
  auto notRegular = [&] { return Fail(path + " is not a regular file"); };
  const bool follow = link == LastLink::Follow;
  SysResult<int> fd = env.Open(path, follow ? OpenMode::NoBlock : OpenMode::NoWait);
  if (!fd) {
    // ELOOP is the open's answer for a link in the last element.
    const int err = fd.error();
    if (err == ELOOP && !follow) {
      SysResult<struct stat> own = env.Lstat(path);
      if (own && S_ISLNK(own->st_mode)) return notRegular();
    }
    return sysFail("open", path, err);
  }
  File file(env, *fd, path);
  Result<struct stat> st = file.Stat();
  if (!st) return Fail(st.error());
  if (!S_ISREG(st->st_mode)) return notRegular();
  if (SysStatus blocking = env.SetBlocking(*fd, path); !blocking) {
    return sysFail("open", path, blocking.error());
  }
  return file;
}

Result<File> File::CreateTemp(Env& env, const std::string& dir, std::string_view prefix,
                              std::string_view suffix) {
  if (prefix.find('/') != std::string_view::npos || suffix.find('/') != std::string_view::npos) {
    return Fail("create temporary file: pattern contains path separator");
  }
  std::string base = dir.empty() ? std::string(".") : dir;
  if (base.back() != '/') base += '/';
  for (int attempt = 0;; ++attempt) {
    std::string path = base + std::string(prefix) + randomName(env) + std::string(suffix);
    InterruptBlock block(env);
    SysResult<int> fd = env.Create(path, CreateMode::Exclusive, 0600);
    if (fd) {
      trackTemp(env, path);
      return File(env, *fd, path);
    }
    if (fd.error() != EEXIST || attempt >= 10000) return sysFail("open", path, fd.error());
  }
}

Result<File> File::CreateUnnamed(Env& env, const std::string& dir, std::string_view prefix,
                                 std::string_view suffix) {
  const std::string label = dir + "/" + std::string(prefix) + "*" + std::string(suffix);
  SysResult<int> fd = env.CreateUnnamed(dir, label);
  if (!fd) return sysFail("open", dir, fd.error());
  return File(env, *fd, label);
}

// Links to a new name "<dir>/<prefix><random><suffix>", tracked like those of
// CreateTemp, by `link` (which makes the name given to it).
static Result<std::string> linkTempName(Env& env, const std::string& dir, std::string_view prefix,
                                        std::string_view suffix,
                                        const std::function<SysStatus(const std::string&)>& link) {
  for (int attempt = 0;; ++attempt) {
    std::string path = dir + "/" + std::string(prefix) + randomName(env) + std::string(suffix);
    InterruptBlock block(env);
    SysStatus linked = link(path);
    if (linked) {
      trackTemp(env, path);
      return path;
    }
    if (linked.error() != EEXIST || attempt >= 10000) return sysFail("link", path, linked.error());
  }
}

Status File::LinkTemp(const std::string& dir, std::string_view prefix, std::string_view suffix) {
  if (fd_ < 0) return sysFail("link", path_, EBADF);
  // Through /proc where it is mounted; else by the descriptor itself, which
  // the system allows to privileged processes only.
  Env& env = *env_;
  const std::string procName = "/proc/self/fd/" + std::to_string(fd_);
  Result<std::string> path = linkTempName(env, dir, prefix, suffix, [&](const std::string& to) {
    return env.Link(procName, to, /*follow=*/true);
  });
  if (!path && path.error().SysErrno() == ENOENT) {
    Result<std::string> direct = linkTempName(env, dir, prefix, suffix, [&](const std::string& to) {
      return env.LinkDescriptor(fd_, to);
    });
    if (direct) path = std::move(direct);
  }
  if (!path) return Fail(path.error());
  path_ = std::move(*path);
  return {};
}

Result<std::string> LinkAsTemp(Env& env, const std::string& existing, std::string_view prefix,
                               std::string_view suffix) {
  return linkTempName(env, DirName(existing), prefix, suffix, [&](const std::string& to) {
    return env.Link(existing, to, /*follow=*/false);
  });
}

Result<size_t> File::Read(char* buf, size_t n) {
  if (fd_ < 0) return sysFail("read", path_, EBADF);
  SysResult<size_t> got = env_->Read(fd_, path_, buf, n);
  if (!got) return sysFail("read", path_, got.error());
  return *got;
}

Result<size_t> File::ReadAt(char* buf, size_t n, int64_t offset) const {
  if (fd_ < 0) return sysFail("read", path_, EBADF);
  SysResult<size_t> got = env_->ReadAt(fd_, path_, buf, n, offset);
  if (!got) return sysFail("read", path_, got.error());
  return *got;
}

Result<int64_t> File::Offset() const {
  if (fd_ < 0) return sysFail("seek", path_, EBADF);
  SysResult<int64_t> at = env_->Offset(fd_, path_);
  if (!at) return sysFail("seek", path_, at.error());
  return *at;
}

Result<struct stat> File::Stat() const {
  if (fd_ < 0) return sysFail("stat", path_, EBADF);
  SysResult<struct stat> st = env_->Fstat(fd_, path_);
  if (!st) return sysFail("stat", path_, st.error());
  return *st;
}

Status File::CopyFrom(const File& from, int64_t offset, int64_t length,
                      const std::function<void(int64_t)>& copied) {
  constexpr int64_t kStep = 8 << 20;
  // A closed file (which may have no Env) is refused by the copy through
  // memory, with the words of the system's refusal.
  bool inKernel = fd_ >= 0;
  std::string buffer;
  int64_t done = 0;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min(kStep, length - done));
    size_t n;
    if (inKernel) {
      auto put = env_->CopyRange(from.fd_, from.path_, offset + done, fd_, path_, want);
      if (!put) {
        const int err = put.error().Errno;
        if (put.error().Reading) return sysFail("read", from.path_, err);
        if (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EBADF) {
          inKernel = false;  // not offered between these files: copy through memory
          continue;
        }
        return sysFail("write", path_, err);
      }
      n = *put;
    } else {
      buffer.resize(std::min<size_t>(want, 1 << 20));
      Result<size_t> got = from.ReadAt(buffer.data(), buffer.size(), offset + done);
      if (!got) return Fail(got.error());
      n = *got;
      if (n > 0) {
        if (Status s = Write(std::string_view(buffer.data(), n)); !s) return s;
      }
    }
    if (n == 0) return Fail(Error("read " + from.path_ + ": unexpected end of file"));
    done += static_cast<int64_t>(n);
    if (copied) copied(done);
  }
  return {};
}

Status File::Write(std::string_view data) {
  if (fd_ < 0) return sysFail("write", path_, EBADF);
  while (!data.empty()) {
    SysResult<size_t> n = env_->Write(fd_, path_, data.data(), data.size());
    if (!n) return sysFail("write", path_, n.error());
    if (*n == 0) return sysFail("write", path_, EIO);
    data.remove_prefix(*n);
  }
  return {};
}

Status File::Sync() {
  if (fd_ < 0) return sysFail("sync", path_, EBADF);
  if (SysStatus st = env_->Sync(fd_, path_); !st) return sysFail("sync", path_, st.error());
  return {};
}

Status File::SyncData() const {
  if (fd_ < 0) return sysFail("sync", path_, EBADF);
  if (SysStatus st = env_->SyncData(fd_, path_); !st) return sysFail("sync", path_, st.error());
  return {};
}

void File::StartWriteback(int64_t offset, int64_t length) {
  if (fd_ >= 0) env_->StartWriteback(fd_, offset, length);
}

Status File::Close() {
  if (fd_ < 0) return sysFail("close", path_, EBADF);
  int fd = fd_;
  fd_ = -1;
  if (SysStatus st = env_->Close(fd, path_); !st) return sysFail("close", path_, st.error());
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

Result<std::string> ReadFile(Env& env, const std::string& path) {
  return readWhole(File::OpenRead(env, path), UINT64_MAX);
}

Result<std::string> ReadFileLimited(Env& env, const std::string& path, uint64_t limit) {
  return readWhole(File::OpenRead(env, path), pastLimit(limit));
}

Result<std::string> ReadRegularFile(Env& env, const std::string& path, uint64_t limit) {
  return readWhole(File::OpenRegular(env, path), pastLimit(limit));
}

Status WriteFile(Env& env, const std::string& path, std::string_view data, mode_t mode) {
  SysResult<int> fd = env.Create(path, CreateMode::Truncate, mode);
  if (!fd) return sysFail("open", path, fd.error());
  File file(env, *fd, path);
  if (auto st = file.Write(data); !st) return st;
  return file.Close();
}

// ---- metadata ----

Result<struct stat> Stat(Env& env, const std::string& path) {
  SysResult<struct stat> st = env.Stat(path);
  if (!st) return sysFail("stat", path, st.error());
  return *st;
}

Result<struct stat> Lstat(Env& env, const std::string& path) {
  SysResult<struct stat> st = env.Lstat(path);
  if (!st) return sysFail("lstat", path, st.error());
  return *st;
}

Status MakeDirs(Env& env, const std::string& path) {
  if (SysResult<struct stat> st = env.Stat(path)) {
    if (S_ISDIR(st->st_mode)) return {};
    return sysFail("mkdir", path, ENOTDIR);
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
    SysStatus made = env.MakeDir(part, 0755);
    if (made) continue;
    if (made.error() == EEXIST) {
      SysResult<struct stat> st = env.Stat(part);
      if (st && S_ISDIR(st->st_mode)) continue;
      return sysFail("mkdir", part, ENOTDIR);
    }
    return sysFail("mkdir", part, made.error());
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

Result<std::string> AbsolutePath(Env& env, const std::string& path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  SysResult<std::string> cwd = env.CurrentDir();
  if (!cwd) return sysFail("getwd", path, cwd.error());
  return CleanPath(JoinPath(*cwd, path));
}

Result<std::optional<std::string>> FindUpward(
    Env& env, std::string dir,
    const std::function<bool(const std::string& path, const struct stat& st)>& found) {
  Result<struct stat> here = Stat(env, dir);
  if (!here) return Fail(here.error());
  // A path of ".." elements as long as this is deeper than any tree.
  while (dir.size() < 4000) {
    if (found(dir, *here)) return std::optional<std::string>(dir);
    const std::string up = dir + "/..";
    Result<struct stat> parent = Stat(env, up);
    if (!parent) return Fail(parent.error());
    if (parent->st_dev == here->st_dev && parent->st_ino == here->st_ino) break;  // the root
    dir = up;
    here = parent;
  }
  return std::optional<std::string>();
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

Result<std::vector<std::string>> ListDir(Env& env, const std::string& path) {
  SysResult<DirNames> dir = env.ListDir(path);
  if (!dir) return sysFail("open", path, dir.error());
  if (dir->ReadError != 0) return sysFail("readdir", path, dir->ReadError);
  std::sort(dir->Names.begin(), dir->Names.end());
  return std::move(dir->Names);
}

// ---- changes ----

Status Rename(Env& env, const std::string& from, const std::string& to) {
  if (SysStatus st = env.Rename(from, to); !st) {
    return sysFail("rename", from + " " + to, st.error());
  }
  untrackTemp(from);
  return {};
}

// A removed file or directory is no longer pending.
static Status removed(SysStatus st, const std::string& path) {
  if (!st) return sysFail("remove", path, st.error());
  untrackTemp(path);
  return {};
}

Status Remove(Env& env, const std::string& path) { return removed(env.Remove(path), path); }

Status RemoveDir(Env& env, const std::string& path) { return removed(env.RemoveDir(path), path); }

Status Chmod(Env& env, const std::string& path, mode_t mode) {
  if (SysStatus st = env.Chmod(path, mode); !st) return sysFail("chmod", path, st.error());
  return {};
}

Status SyncDir(Env& env, const std::string& dir) {
  SysResult<int> fd = env.Open(dir, OpenMode::Directory);
  if (!fd) return sysFail("open", dir, fd.error());
  File file(env, *fd, dir);
  if (auto st = file.Sync(); !st) return st;
  return file.Close();
}

Result<File> LockDir(Env& env, const std::string& dir, bool wait) {
  SysResult<int> fd = env.Open(dir, OpenMode::Directory);
  if (!fd) return sysFail("open", dir, fd.error());
  File file(env, *fd, dir);
  if (SysStatus st = env.Lock(*fd, dir, wait); !st) return sysFail("lock", dir, st.error());
  return file;
}

}  // namespace zpa

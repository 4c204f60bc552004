// File helpers over an Env's calls. Every failure is an Error::System naming
// the operation and the path ("open x: no such file or directory"). A File
// keeps the Env it was opened through for every later call on it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "io/env.h"

namespace zpa {

// Whole-file read.
Result<std::string> ReadFile(Env& env, const std::string& path);
// Whole-file read that fails with "%s is larger than %d bytes"-style errors
// decided by the caller: returns at most limit+1 bytes so callers can tell.
Result<std::string> ReadFileLimited(Env& env, const std::string& path, uint64_t limit);
// How File::OpenRegular takes a symbolic link as the last element of the
// path. A file the user names on the command line may be a link to the file
// meant (Follow); a file a command finds on its own, inside a store, is taken
// only as a regular file of its own (Refuse), or a link there would make the
// command read whatever it names.
enum class LastLink { Refuse, Follow };

// ReadFileLimited of a file opened with File::OpenRegular: a path that is not
// a regular file of its own fails at once instead of being read.
Result<std::string> ReadRegularFile(Env& env, const std::string& path, uint64_t limit = UINT64_MAX);
// Writes `data` to `path` directly (created or truncated, mode 0644).
Status WriteFile(Env& env, const std::string& path, std::string_view data, mode_t mode = 0644);

// stat(2) and lstat(2).
Result<struct stat> Stat(Env& env, const std::string& path);
Result<struct stat> Lstat(Env& env, const std::string& path);

// mkdir -p with mode 0755.
Status MakeDirs(Env& env, const std::string& path);

// Absolute form of a path, lexically cleaned (no symlink resolution).
Result<std::string> AbsolutePath(Env& env, const std::string& path);
// The first directory, from `dir` (which must exist) up to the root, that
// `found` is true of, given its path as walked and its stat; nothing when
// none is. The walk goes through "..", which the system resolves after any
// symbolic link on the way, so it climbs the directories `dir` really lies
// in: the paths are "<dir>/..", "<dir>/../..", and so on.
Result<std::optional<std::string>> FindUpward(
    Env& env, std::string dir,
    const std::function<bool(const std::string& path, const struct stat& st)>& found);
// Lexical clean of a slash-separated path ("a//b/../c" -> "a/c").
std::string CleanPath(std::string_view path);
// Joins two path parts with one slash.
std::string JoinPath(std::string_view a, std::string_view b);
// Directory part ("a/b" -> "a", "b" -> ".") and last element.
std::string DirName(std::string_view path);
std::string BaseName(std::string_view path);

// Names in a directory (without "." and ".."), in ascending byte order.
Result<std::vector<std::string>> ListDir(Env& env, const std::string& path);

// An open file descriptor closed on destruction. A File gets its Env when it
// is opened; a default-constructed one has none and holds no descriptor: it
// may be destroyed, moved or assigned, and its calls fail as on a closed file.
class File {
 public:
  File() = default;
  // Takes over `fd`, opened through `env`.
  File(Env& env, int fd, std::string path) : env_(&env), fd_(fd), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static Result<File> OpenRead(Env& env, const std::string& path);
  // Opens an existing regular file for reading without ever waiting on it:
  // the open never waits for a FIFO's writer or a device, and anything but a
  // regular file (a FIFO, device, socket or directory, and a symbolic link
  // in the last element unless `link` is Follow) fails with "<path> is not a
  // regular file". With Follow a link is followed, and what it reaches must
  // be a regular file. Reads then block as usual.
  static Result<File> OpenRegular(Env& env, const std::string& path,
                                  LastLink link = LastLink::Refuse);
  // Creates "<dir>/<prefix><random><suffix>" exclusively with mode 0600.
  static Result<File> CreateTemp(Env& env, const std::string& dir, std::string_view prefix,
                                 std::string_view suffix);

  // An unnamed file in `dir` (O_TMPFILE): nothing appears in the directory
  // until LinkTemp names it. Its path() is "<dir>/<prefix>*<suffix>", for
  // messages. Fails with EOPNOTSUPP or EISDIR where the file system has none.
  static Result<File> CreateUnnamed(Env& env, const std::string& dir, std::string_view prefix,
                                    std::string_view suffix);
  // Gives an unnamed file a name "<dir>/<prefix><random><suffix>" (on the same
  // file system), tracked like those of CreateTemp until renamed or removed;
  // path() is then that name. Fails where /proc is not mounted and the
  // process may not link a descriptor directly.
  Status LinkTemp(const std::string& dir, std::string_view prefix, std::string_view suffix);

  int fd() const { return fd_; }
  // The Env the file was opened through; only for a File that was opened.
  Env& env() const { return *env_; }
  const std::string& path() const { return path_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Reads up to n bytes; returns 0 at end of file.
  Result<size_t> Read(char* buf, size_t n);
  // Reads up to n bytes at `offset` (pread), leaving the position alone.
  Result<size_t> ReadAt(char* buf, size_t n, int64_t offset) const;
  // The current position ("seek <path>: ..." when it has none).
  Result<int64_t> Offset() const;
  // Writes all of data.
  Status Write(std::string_view data);
  Status Sync();
  // fdatasync(2): the bytes and what is needed to read them back, not the
  // times. Reported as a sync.
  Status SyncData() const;
  // Asks the system to start writing `length` bytes from `offset` to stable
  // storage without waiting for them, so that a later Sync has less to wait
  // for. Only a hint: nothing is reported, and Sync is still what makes the
  // bytes durable.
  void StartWriteback(int64_t offset, int64_t length);
  Status Close();
  // fstat(2).
  Result<struct stat> Stat() const;
  // Appends `length` bytes of `from`, starting at its offset `offset`, in the
  // kernel where it can (copy_file_range). Leaves `from`'s position alone.
  // `copied` is told the bytes copied so far. A source that ends early fails
  // with "read <path>: unexpected end of file".
  Status CopyFrom(const File& from, int64_t offset, int64_t length,
                  const std::function<void(int64_t)>& copied = {});

 private:
  Env* env_ = nullptr;  // none until opened
  int fd_ = -1;
  std::string path_;
};

// A second name for the file `existing`, "<its dir>/<prefix><random><suffix>"
// (a hard link), tracked like the files of File::CreateTemp until renamed or
// removed. Fails with the system's error where the file does not exist or
// the file system has no hard links.
Result<std::string> LinkAsTemp(Env& env, const std::string& existing, std::string_view prefix,
                               std::string_view suffix);

// rename(2), unlink(2), rmdir(2), chmod(2).
Status Rename(Env& env, const std::string& from, const std::string& to);
Status Remove(Env& env, const std::string& path);
Status RemoveDir(Env& env, const std::string& path);
Status Chmod(Env& env, const std::string& path, mode_t mode);

// Flushes a directory's entries to stable storage, so that a rename or a new
// file in it survives a crash ("sync <dir>: ...").
Status SyncDir(Env& env, const std::string& dir);

// Takes an exclusive advisory lock (flock) on a directory. The lock lasts as
// long as the returned File stays open. With `wait` false, a lock held by
// another process fails at once ("lock <dir>: resource temporarily
// unavailable") instead of blocking.
Result<File> LockDir(Env& env, const std::string& dir, bool wait = true);

// ---- temporary files left by an interrupted command ----

// Removes, and forgets, every temporary file made by File::CreateTemp that has
// not yet been renamed or removed through this layer. Async-signal-safe (it
// only calls env.RemoveInSignalHandler), for the handler of a signal that
// ends the process.
// However many are held at once, each is tracked (an import of many
// packages stages thousands); only a path of PATH_MAX bytes or more is not.
void RemovePendingTempFiles(Env& env) noexcept;
// For the same handler, before RemovePendingTempFiles: the process is ending,
// and a temporary file that another thread still makes from now on is
// removed by that thread as soon as it is made, so that none outlives the
// process. Async-signal-safe (one atomic store).
void RefuseNewTempFiles() noexcept;

}  // namespace zpa

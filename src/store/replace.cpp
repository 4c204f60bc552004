#include "store/replace.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "io/interrupt_hold.h"

namespace zpa {

Result<StagedFile> StagedFile::Create(const std::string& target, std::string_view prefix) {
  Result<File> temp = File::CreateTemp(DirName(target), prefix, ".tmp");
  if (!temp) return Fail(temp.error());
  std::string path = temp->path();
  return StagedFile(target, std::move(*temp), std::move(path));
}

StagedFile StagedFile::Adopt(std::string target, std::string tempPath) {
  return StagedFile(std::move(target), File(), std::move(tempPath));
}

StagedFile::StagedFile(std::string target, File temp, std::string tempPath)
    : target_(std::move(target)), temp_(std::move(temp)), tempPath_(std::move(tempPath)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)),
      tempPath_(std::exchange(other.tempPath_, std::string())) {}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (temp_.IsOpen()) (void)temp_.Close();
  if (!tempPath_.empty()) (void)Remove(tempPath_);
  tempPath_.clear();
}

Status StagedFile::Prepare() {
  if (!temp_.IsOpen()) return {};  // adopted, or prepared already
  Status s = temp_.Sync();
  if (s) s = temp_.Close();
  if (s) s = Chmod(tempPath_, 0644);
  if (!s) discard();
  return s;
}

Status StagedFile::Install() {
  Status s = Rename(tempPath_, target_);
  if (!s) {
    discard();
    return s;
  }
  tempPath_.clear();
  return {};
}

Status StagedFile::Commit() {
  Status s = Prepare();
  if (s) s = Install();
  if (!s) return s;
  return SyncDir(DirName(target_));
}

namespace {

// A target put in place, and its earlier file kept under a second name
// (empty when there was none, or the file system could not keep it).
struct Installed {
  const std::string* target;
  bool existed;
  std::string earlier;
};

// Keeps the file now at `target` under a second name, for an undo. Empty
// when there is no such file; also where the file system has no hard links
// (the change then goes on, without an undo for that file).
Result<std::string> keepEarlier(const std::string& target, bool& existed) {
  Result<std::string> kept = LinkAsTemp(target, "." + BaseName(target) + ".", ".tmp");
  existed = true;
  if (kept) return kept;
  const int err = kept.error().SysErrno();
  if (err == ENOENT) existed = false;
  if (err == ENOENT || err == EPERM || err == EOPNOTSUPP || err == EMLINK) return std::string();
  return Fail(kept.error());
}

// Best effort: each target back to what it was.
void undo(std::vector<Installed>& done) {
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (!it->earlier.empty()) {
      if (Rename(it->earlier, *it->target)) it->earlier.clear();
    } else if (!it->existed) {
      (void)Remove(*it->target);
    }
  }
}

}  // namespace

Status CommitStaged(const std::vector<StagedFile*>& files) {
  for (StagedFile* f : files) {
    if (Status s = f->Prepare(); !s) return s;
  }
  std::vector<Installed> done;
  done.reserve(files.size());
  Status result;
  {
    InterruptHold hold;
    for (StagedFile* f : files) {
      bool existed = false;
      Result<std::string> earlier = keepEarlier(f->target(), existed);
      if (!earlier) {
        result = Fail(earlier.error());
        break;
      }
      if (Status s = f->Install(); !s) {
        // This target is as it was: its second name only goes.
        if (!earlier->empty()) (void)Remove(*earlier);
        result = std::move(s);
        break;
      }
      done.push_back(Installed{&f->target(), existed, std::move(*earlier)});
    }
    if (!result.has_value()) undo(done);
  }
  std::vector<std::string> dirs;
  for (const Installed& i : done) {
    if (!i.earlier.empty()) (void)Remove(i.earlier);
    std::string dir = DirName(*i.target);
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
  }
  if (!result.has_value()) return result;
  for (const std::string& dir : dirs) {
    if (Status s = SyncDir(dir); !s) return s;
  }
  return {};
}

Status ReplaceFile(const std::string& target, std::string_view prefix,
                   const std::function<Status(File&)>& fill) {
  Result<StagedFile> staged = StagedFile::Create(target, prefix);
  if (!staged) return Fail(staged.error());
  if (Status s = fill(staged->file()); !s) return s;
  return staged->Commit();
}

Result<StagedFile> StageFileWithData(const std::string& target, std::string_view data) {
  Result<StagedFile> staged = StagedFile::Create(target, "." + BaseName(target) + ".");
  if (!staged) return Fail(staged.error());
  if (Status s = staged->file().Write(data); !s) return Fail(s.error());
  return staged;
}

}  // namespace zpa

/*
 * Stages new content for one target. Create opens a temporary file beside the target, and Adopt
 * takes over a path that is already written and closed. Prepare syncs, closes and sets the mode;
 * Install renames the file onto the target; Commit does both and then syncs the directory. discard
 * is the one cleanup path: the destructor and any failing Prepare or Install close the handle and
 * remove the temporary path, while a successful rename empties tempPath_ so nothing is removed
 * afterwards.
 */
#include "io/whole_file.h"

#include <utility>

#include "core/gcc_warnings.h"

namespace zpa {

// GCC 12 at -O2/-O3 reports -Wrestrict inside libstdc++'s
// std::string::_M_replace, behind operator+(const char*, std::string&&), for
// lengths past max_size() that the function has already refused by throwing:
// a false positive (GCC bug 105329).
ZPA_GCC_IGNORE_BEGIN("-Wrestrict")
std::string StagedFilePrefix(const std::string& target) { return "." + BaseName(target) + "."; }
ZPA_GCC_IGNORE_END

Result<StagedFile> StagedFile::Create(Env& env, const std::string& target,
                                      std::string_view prefix) {
  Result<File> temp = File::CreateTemp(env, DirName(target), prefix, kStagedSuffix);
  if (!temp) return Fail(temp.error());
  // Copied before the move, because the order in which the constructor's arguments are built is
  // unspecified and the path must not be read from a moved-from File.
  std::string path = temp->path();
  return StagedFile(env, target, std::move(*temp), std::move(path));
}

StagedFile StagedFile::Adopt(Env& env, std::string target, std::string tempPath) {
  // An empty File is not open, so Prepare takes the adopted file as it is.
  return StagedFile(env, std::move(target), File(), std::move(tempPath));
}

StagedFile::StagedFile(Env& env, std::string target, File temp, std::string tempPath)
    : env_(&env),
      target_(std::move(target)),
      temp_(std::move(temp)),
      tempPath_(std::move(tempPath)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : env_(other.env_),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      tempPath_(std::exchange(other.tempPath_, std::string())) {}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (temp_.IsOpen()) (void)temp_.Close();
  if (!tempPath_.empty()) (void)Remove(*env_, tempPath_);
  tempPath_.clear();
}

Status StagedFile::Prepare() {
  if (!temp_.IsOpen()) return {};  // adopted, or prepared already
  Status s = temp_.Sync();
  if (s) s = temp_.Close();
  if (s) s = Chmod(*env_, tempPath_, 0644);
  if (!s) discard();
  return s;
}

Status StagedFile::Install() {
  Status s = Rename(*env_, tempPath_, target_);
  if (!s) {
    discard();
    return s;
  }
  // The path no longer names a temporary file, so the destructor's discard must not remove it.
  tempPath_.clear();
  return {};
}

Status StagedFile::Commit() {
  Status s = Prepare();
  if (s) s = Install();
  if (!s) return s;
  return SyncDir(*env_, DirName(target_));
}

Status ReplaceFile(Env& env, const std::string& target, std::string_view prefix,
                   const std::function<Status(File&)>& fill) {
  Result<StagedFile> staged = StagedFile::Create(env, target, prefix);
  if (!staged) return Fail(staged.error());
  if (Status s = fill(staged->file()); !s) return s;
  return staged->Commit();
}

Result<StagedFile> StageFileWithData(Env& env, const std::string& target, std::string_view data) {
  Result<StagedFile> staged = StagedFile::Create(env, target, StagedFilePrefix(target));
  if (!staged) return Fail(staged.error());
  if (Status s = staged->file().Write(data); !s) return Fail(s.error());
  return staged;
}

}  // namespace zpa

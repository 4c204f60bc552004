#include "store/replace.h"

#include <utility>

namespace zpa {

Result<StagedFile> StagedFile::Create(const std::string& target, std::string_view prefix) {
  Result<File> temp = File::CreateTemp(DirName(target), prefix, ".tmp");
  if (!temp) return Fail(temp.error());
  return StagedFile(target, std::move(*temp));
}

StagedFile::StagedFile(std::string target, File temp)
    : target_(std::move(target)), temp_(std::move(temp)), tempPath_(temp_.path()) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)),
      tempPath_(std::exchange(other.tempPath_, std::string())) {}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (temp_.IsOpen()) (void)temp_.Close();
  if (!tempPath_.empty()) (void)Remove(tempPath_);
  tempPath_.clear();
}

Status StagedFile::Commit() {
  Status s = temp_.Sync();
  if (s) s = temp_.Close();
  if (s) s = Chmod(tempPath_, 0644);
  if (s) s = Rename(tempPath_, target_);
  if (!s) {
    discard();
    return s;
  }
  tempPath_.clear();
  return SyncDir(DirName(target_));
}

Status ReplaceFile(const std::string& target, std::string_view prefix,
                   const std::function<Status(File&)>& fill) {
  Result<StagedFile> staged = StagedFile::Create(target, prefix);
  if (!staged) return Fail(staged.error());
  if (Status s = fill(staged->file()); !s) return s;
  return staged->Commit();
}

Status ReplaceFileWithData(const std::string& target, std::string_view data) {
  return ReplaceFile(target, "." + BaseName(target) + ".",
                     [&](File& f) { return f.Write(data); });
}

}  // namespace zpa

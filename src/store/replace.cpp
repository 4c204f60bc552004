#include "store/replace.h"

namespace zpa {

Status ReplaceFile(const std::string& target, std::string_view prefix,
                   const std::function<Status(File&)>& fill) {
  Result<File> temp = File::CreateTemp(DirName(target), prefix, ".tmp");
  if (!temp) return Fail(temp.error());
  const std::string tempPath = temp->path();
  Status s = fill(*temp);
  if (s) s = temp->Sync();
  if (s) s = temp->Close();
  if (s) s = Chmod(tempPath, 0644);
  if (s) s = Rename(tempPath, target);
  if (!s) {
    if (temp->IsOpen()) (void)temp->Close();
    (void)Remove(tempPath);
    return s;
  }
  return SyncDir(DirName(target));
}

Status ReplaceFileWithData(const std::string& target, std::string_view data) {
  return ReplaceFile(target, "." + BaseName(target) + ".",
                     [&](File& f) { return f.Write(data); });
}

}  // namespace zpa

#include "store/package_copy.h"

#include <cerrno>

#include "store/layout.h"

namespace zpa {

PackageCopy::PackageCopy(File file, std::string dir, bool named)
    : file_(std::move(file)), dir_(std::move(dir)), named_(named) {}

Result<std::unique_ptr<PackageCopy>> PackageCopy::Create(Env& env, const std::string& packagesDir) {
  Result<File> file = File::CreateUnnamed(env, packagesDir, kPackageCopyPrefix, kStagedSuffix);
  const int err = file ? 0 : file.error().SysErrno();
  if (!file && (err == EOPNOTSUPP || err == EISDIR || err == EINVAL)) {
    // No unnamed files here: a hidden one, tracked by the file layer, so that
    // it is removed on every failure and by an interrupting signal.
    file = File::CreateTemp(env, packagesDir, kPackageCopyPrefix, kStagedSuffix);
    if (file)
      return std::unique_ptr<PackageCopy>(new PackageCopy(std::move(*file), packagesDir, true));
  }
  if (!file) return Fail(file.error());
  return std::unique_ptr<PackageCopy>(new PackageCopy(std::move(*file), packagesDir, false));
}

PackageCopy::~PackageCopy() {
  if (!named_ || staged_) return;
  const std::string path = file_.path();
  if (file_.IsOpen()) (void)file_.Close();
  (void)Remove(file_.env(), path);
}

Status PackageCopy::Write(std::string_view data) { return sink_.Write(data); }

// Where the unnamed file cannot be linked (no /proc, and no privilege to
// link a descriptor), its bytes are copied into a named one beside it.
Status PackageCopy::nameIt() {
  if (file_.LinkTemp(dir_, kPackageCopyPrefix, kStagedSuffix)) return {};
  Result<File> named = File::CreateTemp(file_.env(), dir_, kPackageCopyPrefix, kStagedSuffix);
  if (!named) return Fail(named.error());
  Result<struct stat> st = file_.Stat();
  if (!st) return Fail(st.error());
  Status s = named->CopyFrom(file_, 0, static_cast<int64_t>(st->st_size));
  if (s) s = named->Sync();
  (void)file_.Close();
  file_ = std::move(*named);
  return s;
}

Result<StagedFile> PackageCopy::Stage(const std::string& target) {
  Status s = sink_.Flush();
  if (s) s = file_.Sync();
  if (s && !named_) {
    // Named in the target's directory under a hidden name first, so that
    // the rename replaces an earlier copy of the same version atomically.
    s = nameIt();
    named_ = true;
  }
  if (s) s = Chmod(file_.env(), file_.path(), 0644);
  if (s) s = file_.Close();
  if (!s) return Fail(s.error());
  staged_ = true;
  return StagedFile::Adopt(file_.env(), target, file_.path());
}

}  // namespace zpa

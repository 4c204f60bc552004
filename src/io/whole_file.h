// The whole-file write: new content goes to a temporary file beside the
// target, is flushed to disk, renamed over the target, and the directory is
// synced. Used for packages, store files and anything else replaced whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "io/files.h"

namespace zpa {

// The suffix of every staged file, and the prefix of a staged file (or a
// kept earlier file) named after its target: "." + base name + ".".
inline constexpr std::string_view kStagedSuffix = ".tmp";
std::string StagedFilePrefix(const std::string& target);

// A new content for `target` written into "<dir of target>/<prefix><random>.tmp"
// and put in place only by Commit (or by CommitStaged, io/staged_commit.h,
// with others): until
// then, and if that fails, the target is untouched, and a staged file that is
// dropped is removed.
class StagedFile {
 public:
  // Every later call on the staged file goes through `env`.
  static Result<StagedFile> Create(Env& env, const std::string& target, std::string_view prefix);
  // Takes over `tempPath`, a whole, closed file beside `target` with its
  // final mode, tracked by the file layer (File::CreateTemp, LinkTemp).
  static StagedFile Adopt(Env& env, std::string target, std::string tempPath);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  File& file() { return temp_; }
  Env& env() const { return *env_; }
  const std::string& target() const { return target_; }
  // Flushes and closes the file and sets mode 0644: whole on disk, not yet
  // in place. On failure the temporary file is removed. A file its writer
  // has synced and closed already is taken as it is, mode included.
  Status Prepare();
  // Renames the prepared file to the target; the directory is not synced.
  // On failure the temporary file is removed.
  Status Install();
  // Prepare, Install, then syncs the directory. The first error is returned
  // unchanged.
  Status Commit();

 private:
  StagedFile(Env& env, std::string target, File temp, std::string tempPath);
  void discard();

  Env* env_;
  std::string target_;
  File temp_;
  std::string tempPath_;  // empty once renamed or removed
};

// Creates "<dir of target>/<prefix><random>.tmp", lets `fill` write into it,
// flushes and closes it, sets mode 0644 and renames it to `target`. On any
// failure the temporary file is removed and the first error is returned
// unchanged.
Status ReplaceFile(Env& env, const std::string& target, std::string_view prefix,
                   const std::function<Status(File&)>& fill);

// A staged file holding `data`, under StagedFilePrefix(target).
Result<StagedFile> StageFileWithData(Env& env, const std::string& target, std::string_view data);

}  // namespace zpa

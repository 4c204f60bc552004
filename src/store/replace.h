// Whole-file replacement for the files of a store: the new content goes to a
// temporary file beside the target, is flushed to disk and renamed over it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"

namespace zpa {

// A new content for `target` written into "<dir of target>/<prefix><random>.tmp"
// and put in place only by Commit: until then, and if Commit fails, the
// target is untouched, and a staged file that is dropped is removed.
class StagedFile {
 public:
  static Result<StagedFile> Create(const std::string& target, std::string_view prefix);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  File& file() { return temp_; }
  // Flushes and closes the file, sets mode 0644, renames it to the target and
  // syncs the directory. On failure the temporary file is removed and the
  // first error returned unchanged.
  Status Commit();

 private:
  StagedFile(std::string target, File temp);
  void discard();

  std::string target_;
  File temp_;
  std::string tempPath_;  // empty once renamed or removed
};

// Creates "<dir of target>/<prefix><random>.tmp", lets `fill` write into it,
// flushes and closes it, sets mode 0644 and renames it to `target`. On any
// failure the temporary file is removed and the first error is returned
// unchanged.
Status ReplaceFile(const std::string& target, std::string_view prefix,
                   const std::function<Status(File&)>& fill);

// ReplaceFile with the given bytes, under the prefix "." + base name + ".".
Status ReplaceFileWithData(const std::string& target, std::string_view data);

}  // namespace zpa

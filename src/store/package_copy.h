// The store's copy of a package, written from the bytes verification reads
// (one pass over the package) into the store's packages/ directory, and given
// a name only once every check has passed: until then it is an unnamed file
// (where the file system has none, a hidden ".store-copy-*.tmp" file),
// removed on every failure and when a signal interrupts the command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "io/files.h"
#include "io/whole_file.h"
#include "work/file_sink.h"

namespace zpa {

class PackageCopy : public Sink {
 public:
  // A copy that will go into `packagesDir`, which must exist; every later
  // call goes through `env`.
  static Result<std::unique_ptr<PackageCopy>> Create(Env& env, const std::string& packagesDir);
  // Removes the hidden file when the copy was not staged.
  ~PackageCopy() override;
  PackageCopy(const PackageCopy&) = delete;
  PackageCopy& operator=(const PackageCopy&) = delete;

  Status Write(std::string_view data) override;
  // Flushes the copy to stable storage, names it with a hidden name in the
  // packages directory and sets its mode to 0644: a staged file for
  // `target`, which owns it from then on.
  Result<StagedFile> Stage(const std::string& target);

 private:
  PackageCopy(File file, std::string dir, bool named);
  Status nameIt();

  File file_;
  std::string dir_;
  bool named_;  // has a name in a directory, which must go unless staged
  FileSink sink_{file_};
  bool staged_ = false;
};

}  // namespace zpa

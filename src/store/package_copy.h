// The store's copy of a package, written from the bytes verification reads
// (one pass over the package) and given its name only once every check has
// passed: until then it is an unnamed file of the store's file system (where
// the file system has none, a hidden ".store-copy-*.tmp" file), removed on
// every failure and when a signal interrupts the command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"
#include "base/stream.h"

namespace zpa {

class PackageCopy : public Sink {
 public:
  // A copy that will go into `packagesDir`, created near it: in it when it
  // exists, else in the nearest directory above it that does. The store
  // (the directory above `packagesDir`) is refused first, with nothing
  // written, when CheckStoreDirs refuses it: the import would write its
  // package and icon through a link to outside the store.
  static Result<std::unique_ptr<PackageCopy>> Create(const std::string& packagesDir);
  // Removes the hidden file when the copy was not published.
  ~PackageCopy() override;
  PackageCopy(const PackageCopy&) = delete;
  PackageCopy& operator=(const PackageCopy&) = delete;

  Status Write(std::string_view data) override;
  // Flushes the copy to stable storage, sets its mode to 0644 and renames it
  // to `target` (in the packages directory, which must exist by now).
  Status Publish(const std::string& target);

 private:
  PackageCopy(File file, bool named);

  File file_;
  bool named_;  // has a name in a directory, which must go unless published
  FileSink sink_{file_};
  bool published_ = false;
};

}  // namespace zpa

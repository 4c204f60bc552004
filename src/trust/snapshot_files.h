// The files a store serves, as the snapshot sees them: every regular file
// in the store tree but this tool's temporary files and the snapshot with
// its signature. Signing and checking walk the tree the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "io/env.h"

namespace zpa {

struct ServedFile {
  std::string Path;  // relative to the store directory
  int64_t Size = 0;
};

// An entry a web server would serve (or follow) that the snapshot cannot
// vouch for: a symbolic link, a FIFO, a device, a socket, or a name that is
// not valid UTF-8 or holds a control character.
struct ServedFault {
  std::string Path;
  std::string Line;  // "icons/x.png is a symbolic link: a snapshot cannot vouch for what it names"
};

struct ServedTree {
  std::vector<ServedFile> Files;  // in byte order of path
  std::vector<ServedFault> Faults;  // in byte order of path
};

// Walks the store directory `dir` (absolute) without following any link:
// every regular file except those IsTemporaryName names and the snapshot's
// own two files. Fails when a directory cannot be read.
Result<ServedTree> ListServedFiles(Env& env, const std::string& dir);

}  // namespace zpa

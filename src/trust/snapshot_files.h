// The files a store serves, as the snapshot sees them: every regular file
// in the store tree but this tool's temporary files and the snapshot with
// its signature. Signing and checking walk the tree the same way.
#pragma once

#include <cstdint>
#include <functional>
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

// Walks the store directory `dir` (absolute) without following any link,
// each directory's names in byte order (a directory's files before those of
// a directory below it), handing `file` every regular file except those
// IsTemporaryName names and the snapshot's own two files, and `fault` every
// entry a snapshot cannot vouch for. Nothing is held but the names of the
// directories still to read. Fails when a directory cannot be read, or with
// the first failure of `file` or `fault`.
Status WalkServedFiles(Env& env, const std::string& dir,
                       const std::function<Status(const ServedFile&)>& file,
                       const std::function<Status(const ServedFault&)>& fault);

}  // namespace zpa

// The SHA-256 digest and size of a file read whole by its path: how the
// store's upkeep and signing digest the files they find on disk.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/stream.h"
#include "io/env.h"

namespace zpa {

struct FileDigest {
  std::string SHA256;  // 64 lowercase hex digits
  int64_t Size = 0;
};

// Streams the regular file at `path` through SHA-256, and through `also`
// when given. A file that proves longer than `limit` bytes fails ("<path> is
// larger than N bytes") before its excess goes to `also`.
Result<FileDigest> DigestFile(Env& env, const std::string& path, Sink* also = nullptr,
                              int64_t limit = INT64_MAX);

}  // namespace zpa

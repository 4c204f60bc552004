/*
 * Opens the regular file, reads it in 256 KiB chunks, and counts each chunk's size. Each chunk is
 * then hashed with SHA-256 and copied to `also` when one is given. The hex digest and the byte
 * count come back together.
 */
#include "codec/file_digest.h"

#include <memory>
#include <string_view>

#include "codec/sha256.h"
#include "io/bounded_read.h"
#include "io/files.h"

namespace zpa {
namespace {

constexpr size_t kReadBufferSize = 256 * 1024;

}  // namespace

Result<FileDigest> DigestFile(Env& env, const std::string& path, Sink* also, int64_t limit) {
  Result<File> in = File::OpenRegular(env, path);
  if (!in) return Fail(in.error());
  // 256 KiB is allocated on the heap rather than on the stack.
  auto buffer = std::make_unique<char[]>(kReadBufferSize);
  Sha256 hash;
  int64_t size = 0;
  for (;;) {
    Result<size_t> n = in->Read(buffer.get(), kReadBufferSize);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    size += static_cast<int64_t>(*n);
    // The limit is checked before the chunk is hashed or passed on. With limit 100 and a first
    // read of 300 bytes, the call fails and `also` receives nothing.
    if (size > limit) return Fail(TooLargeError(in->path(), static_cast<uint64_t>(limit)));
    const std::string_view data(buffer.get(), *n);
    hash.Update(data);
    if (also) {
      if (Status s = also->Write(data); !s) return Fail(s.error());
    }
  }
  return FileDigest{HexDigest(hash.Finish()), size};
}

}  // namespace zpa

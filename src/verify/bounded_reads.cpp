// Bounded reads of entry content: whole small files and streamed digests.
#include <memory>

#include "codec/sha256.h"
#include "package/format.h"
#include "verify/entries.h"

namespace zpa {

namespace {
constexpr size_t kChunk = 64 * 1024;
}  // namespace

Result<std::string> readLimited(Source& in, int64_t limit, int64_t expected) {
  const uint64_t cap = static_cast<uint64_t>(limit < 0 ? 0 : limit) + 1;
  std::string out;
  // Room for the size the header gives and the read that finds the end, so
  // that a file of that size is read in place without growing the buffer.
  const uint64_t room = static_cast<uint64_t>(std::max<int64_t>(expected, 0)) + 1;
  out.reserve(static_cast<size_t>(std::min(cap, room)));
  while (out.size() < cap) {
    if (out.size() == out.capacity()) out.reserve(std::max(out.size() * 2, kChunk));
    const size_t at = out.size();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.capacity() - at, cap - at));
    Result<size_t> n = 0;
    out.resize_and_overwrite(at + want, [&](char* p, size_t) {
      n = in.Read(p + at, want);
      return at + (n ? *n : 0);
    });
    if (!n) return Fail(n.error());
    if (*n == 0) break;
  }
  if (out.size() >= cap) return Fail("package metadata is too large");
  return out;
}

Result<Digest> hashReader(Source& in) {
  const uint64_t cap = static_cast<uint64_t>(maxPackageFileSize) + 1;
  Sha256 sha;
  uint64_t total = 0;
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  while (total < cap) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, cap - total));
    auto n = in.Read(buf.get(), want);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    sha.Update(std::string_view(buf.get(), *n));
    total += *n;
  }
  if (total >= cap) return Fail("package file is too large");
  return sha.Finish();
}

}  // namespace zpa

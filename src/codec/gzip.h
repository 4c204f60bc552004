// Reading gzip streams: any header flags, and several concatenated members as
// one stream. (Packages are written by ParallelGzipWriter.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "core/stream.h"

namespace zpa {

class GzipReader : public Source {
 public:
  explicit GzipReader(Source& in);
  ~GzipReader() override;
  // Fails with the decompressor's message; callers wrap it.
  Result<size_t> Read(char* buf, size_t n) override;
  // Inflates and discards the rest of the current member, then checks its
  // trailer. Fails with TooMuchAfterEndError(limit) when more than `limit`
  // inflated bytes remain. Later members are not read, and the source is not
  // read past the trailer.
  Status FinishMember(int64_t limit);

  // Reads as Read does, but a call ends where a member ends, with the
  // member's last bytes or with none (AtMemberEnd() then tells such a 0
  // from the end of the stream); the next call goes on with the next member.
  Result<size_t> ReadInMember(char* buf, size_t n);
  // A member has ended, its trailer checked, and nothing after it is read.
  bool AtMemberEnd() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "gzip: more than <limit> bytes after the end of the archive", of kind
// ErrorKind::TooMuchAfterEnd.
Error TooMuchAfterEndError(int64_t limit);

}  // namespace zpa

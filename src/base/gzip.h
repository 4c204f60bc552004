// Reading gzip streams: any header flags, and several concatenated members as
// one stream. (Packages are written by ParallelGzipWriter.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/stream.h"

namespace zpa {

class GzipReader : public Source {
 public:
  explicit GzipReader(Source& in);
  ~GzipReader() override;
  // Fails with the decompressor's message; callers wrap it.
  Result<size_t> Read(char* buf, size_t n) override;
  // Inflates and discards the rest of the current member, then checks its
  // trailer. Fails when more than `limit` inflated bytes remain. Later
  // members are not read, and the source is not read past the trailer.
  Status FinishMember(int64_t limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zpa

// A gzip writer that compresses on several threads and still emits one
// member whose bytes do not depend on the number of threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "core/stream.h"
#include "io/env.h"

namespace zpa {

// The input is cut into blocks of kBlockSize bytes. Each block is deflated on
// its own, primed with the last 32 KiB of the block before it, and ends on a
// byte boundary (a sync flush); the last block ends the stream. The blocks are
// written to `out` whole and in order, from the thread that calls Write or
// Close, after a fixed header (no name, MTIME 0, XFL 0, OS 255). At most a few
// blocks per thread are held at once, so memory does not grow with the input.
class ParallelGzipWriter : public Sink {
 public:
  static constexpr size_t kBlockSize = 128 * 1024;

  // `threads` 0 means one per core of `env`, at most 16. The threads start
  // through `env`; where none starts, the calling thread compresses.
  ParallelGzipWriter(Env& env, Sink& out, int level = 6, unsigned threads = 0);
  ~ParallelGzipWriter() override;
  ParallelGzipWriter(const ParallelGzipWriter&) = delete;
  ParallelGzipWriter& operator=(const ParallelGzipWriter&) = delete;

  // A failure of `out` is returned unchanged, by this call or a later one.
  Status Write(std::string_view data) override;
  // Compresses what is left, writes the trailer; no writes after it.
  Status Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zpa

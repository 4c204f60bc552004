// Reading a source ahead on a thread of its own, so that what produces the
// bytes (inflating, say) and what consumes them (parsing and hashing) run at
// the same time; a few buffers at most are held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/stream.h"

namespace zpa {

class ReadAhead : public Source {
 public:
  // The thread starts with the first Read and reads `in` into chunks of
  // `chunk` bytes, each filled before it is handed over, `chunks` of them at
  // most waiting.
  explicit ReadAhead(Source& in, size_t chunk = 256 << 10, size_t chunks = 4);
  // Stops the thread.
  ~ReadAhead() override;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The bytes of `in` in order; its failure (or its end) where it came.
  Result<size_t> Read(char* buf, size_t n) override;

  // Stops the thread once its current read of `in` is done. Bytes read ahead
  // and not yet handed out are dropped: later reads read `in` directly, from
  // wherever the thread left it.
  void Stop();

 private:
  struct Chunk {
    std::string data;  // its first `size` bytes
    size_t size = 0;
    size_t used = 0;   // handed out so far
    std::optional<Error> failure;  // instead of data; so is the end, when empty
  };
  void run();

  Source& in_;
  const size_t chunkSize_;
  const size_t maxChunks_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Chunk> ready_;
  std::vector<std::string> spare_;
  bool stopping_ = false;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace zpa

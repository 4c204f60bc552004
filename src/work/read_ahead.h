// Reading a source ahead on a thread, so that what produces the bytes
// (inflating, say) and what consumes them (parsing and hashing) run at the
// same time; a few buffers at most are held. The reader starts no thread
// itself: its owner runs Run on a thread of its own, or calls Stop at once to
// have every read done in place.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/stream.h"

namespace zpa {

class ReadAhead : public Source {
 public:
  // Bytes that travel beside the data, such as the raw input it was made
  // from: `take` runs on the reading thread as each chunk is filled; `give`
  // runs on the thread that calls Read, before the chunk's first byte is
  // handed out (or when Drop drops it), so given bytes keep their order.
  struct Companion {
    std::function<std::string()> take;
    std::function<Status(std::string)> give;
  };

  // Where `in` is made of parts (the members of a gzip stream, say): tells,
  // after a read of `in`, whether the bytes read so far end a part. A read
  // of `in` that gives nothing at the end of a part is not its end.
  using Boundary = std::function<bool()>;

  // Reads `in` into chunks of `chunk` bytes, each filled before it is handed
  // over, `chunks` of them at most waiting. With `boundary`, a chunk ends
  // where a part does, and the thread reads the next part only once Read
  // has handed out every byte before it and waits for more: what follows the
  // part a reader stops in is never read on its behalf.
  explicit ReadAhead(Source& in, size_t chunk = 256 << 10, size_t chunks = 4,
                     Companion companion = {}, Boundary boundary = {});
  // The thread running Run must have been joined.
  ~ReadAhead() override = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The thread body: fills chunks until `in` ends or fails, or until Stop.
  // An exception from `in` becomes the failure that Read reports.
  void Run();
  // Asks Run to return once its current read of `in` is done. Any thread.
  void Stop();

  // What the thread had read ahead when it stopped.
  struct Left {
    int64_t dropped = 0;  // bytes read ahead and never handed out
    bool ended = false;   // `in` came to its end
    std::optional<Error> failure;  // or failed
  };
  // Once Run has returned (or never ran): drops the chunks not handed out,
  // giving their companion bytes first. Later reads read `in` in place,
  // from wherever the thread left it. Fails only when `give` does.
  Result<Left> Drop();

  // The bytes of `in` in order; its failure (or its end) where it came.
  // Until Stop, waits for the thread's chunks.
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  struct Chunk {
    std::string data;  // its first `size` bytes
    size_t size = 0;
    size_t used = 0;   // handed out so far
    std::string side;  // companion bytes, until given
    bool given = false;
    std::optional<Error> failure;  // instead of data; so is the end, when empty
    bool last = false;
    bool boundary = false;  // its data ends a part of `in`
  };
  void fill(Chunk& chunk);
  Status give(Chunk& chunk, std::unique_lock<std::mutex>& lock);
  Result<size_t> readInPlace(char* buf, size_t n);

  Source& in_;
  const size_t chunkSize_;
  const size_t maxChunks_;
  Companion companion_;
  Boundary boundary_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Chunk> ready_;
  std::vector<std::string> spare_;
  bool stopping_ = false;
  bool finished_ = false;  // the last chunk (end or failure) is queued
  bool held_ = false;      // the thread has reached the end of a part
  bool waiting_ = false;   // Read waits, every chunk queued handed out
};

}  // namespace zpa

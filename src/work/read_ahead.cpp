#include "work/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace zpa {

ReadAhead::ReadAhead(Source& in, size_t chunk, size_t chunks, Companion companion,
                     Boundary boundary)
    : in_(in),
      chunkSize_(chunk),
      maxChunks_(std::max<size_t>(chunks, 1)),
      companion_(std::move(companion)),
      boundary_(std::move(boundary)) {}

void ReadAhead::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
}

// Fills the chunk from `in`, so that it is handed over once; marks it the
// last at the end of `in` or on its failure. It ends, possibly empty, where
// a part of `in` does.
void ReadAhead::fill(Chunk& chunk) {
  chunk.data.resize(chunkSize_);
  try {
    while (chunk.size < chunkSize_) {
      auto n = in_.Read(chunk.data.data() + chunk.size, chunkSize_ - chunk.size);
      if (!n) {
        chunk.failure = n.error();
        chunk.last = true;
        break;
      }
      chunk.size += *n;
      if (boundary_ && boundary_()) {
        chunk.boundary = true;
        break;
      }
      if (*n == 0) {
        chunk.last = true;
        break;
      }
    }
    if (companion_.take) chunk.side = companion_.take();
  } catch (const std::exception& e) {
    chunk.failure = Error(std::string("read ahead: ") + e.what());
    chunk.last = true;
  } catch (...) {
    chunk.failure = Error("read ahead: unknown failure");
    chunk.last = true;
  }
}

void ReadAhead::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // At the end of a part, the next is read only for a reader that has
    // taken everything before it and waits.
    changed_.wait(lock,
                  [&] { return stopping_ || (held_ ? waiting_ : ready_.size() < maxChunks_); });
    if (stopping_) return;
    held_ = false;
    Chunk chunk;
    if (!spare_.empty()) {
      chunk.data = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    fill(chunk);
    lock.lock();
    const bool last = chunk.last;
    held_ = chunk.boundary;
    waiting_ = false;  // a reader that waits is answered by this chunk
    // A last chunk with data is split: the data, then the end or failure.
    if (last && chunk.size > 0) {
      Chunk end;
      end.failure = std::move(chunk.failure);
      end.last = true;
      end.given = true;
      chunk.failure.reset();
      chunk.last = false;
      ready_.push_back(std::move(chunk));
      ready_.push_back(std::move(end));
    } else {
      ready_.push_back(std::move(chunk));
    }
    finished_ = last;
    changed_.notify_all();
    if (last) return;
  }
}

// Gives the chunk's companion bytes, without the lock (giving may write).
Status ReadAhead::give(Chunk& chunk, std::unique_lock<std::mutex>& lock) {
  if (chunk.given) return {};
  chunk.given = true;
  if (!companion_.give) return {};
  std::string side = std::move(chunk.side);
  lock.unlock();
  Status s = companion_.give(std::move(side));
  lock.lock();
  return s;
}

Result<ReadAhead::Left> ReadAhead::Drop() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  Left left;
  while (!ready_.empty()) {
    Chunk& front = ready_.front();
    if (Status s = give(front, lock); !s) return Fail(s.error());
    left.dropped += static_cast<int64_t>(front.size - front.used);
    if (front.last) {
      left.ended = !front.failure;
      left.failure = front.failure;
    }
    ready_.pop_front();
  }
  return left;
}

// Reads `in` itself, on from the end of a part as from anywhere else.
Result<size_t> ReadAhead::readInPlace(char* buf, size_t n) {
  auto got = in_.Read(buf, n);
  while (got && *got == 0 && n > 0 && boundary_ && boundary_()) got = in_.Read(buf, n);
  if (companion_.take && companion_.give) {
    if (Status s = companion_.give(companion_.take()); !s) return Fail(s.error());
  }
  return got;
}

Result<size_t> ReadAhead::Read(char* buf, size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (stopping_ && ready_.empty()) {
      lock.unlock();
      return readInPlace(buf, n);
    }
    if (ready_.empty()) {
      waiting_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !ready_.empty(); });
      waiting_ = false;
    }
    Chunk& front = ready_.front();
    if (Status s = give(front, lock); !s) return Fail(s.error());
    if (front.failure) return Fail(*front.failure);  // kept, to be repeated
    if (front.size == 0 && front.last) return 0;     // the end, kept likewise
    if (front.size == 0) {                           // a part ended with the chunk before
      spare_.push_back(std::move(front.data));
      ready_.pop_front();
      changed_.notify_all();
      continue;
    }
    size_t take = std::min(n, front.size - front.used);
    std::memcpy(buf, front.data.data() + front.used, take);
    front.used += take;
    if (front.used == front.size) {
      spare_.push_back(std::move(front.data));
      ready_.pop_front();
      changed_.notify_all();
    }
    return take;
  }
}

}  // namespace zpa

/*
 * Splits reading between the caller and a thread that Read starts on first use. run fills whole
 * chunks from the wrapped source outside the lock and queues them in ready_, with at most
 * maxChunks_ waiting. Read copies from the front chunk and moves its buffer to spare_ once it is
 * drained. The end or a failure is queued as a final empty chunk; run stops after it, and Read
 * keeps returning it. Without a thread, or after Stop, reads go straight to the wrapped source.
 */
#include "base/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace zpa {

ReadAhead::ReadAhead(Source& in, size_t chunk, size_t chunks)
    : in_(in), chunkSize_(chunk), maxChunks_(std::max<size_t>(chunks, 1)) {}

ReadAhead::~ReadAhead() { Stop(); }

void ReadAhead::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  ready_.clear();
}

void ReadAhead::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || ready_.size() < maxChunks_; });
    if (stopping_) return;
    Chunk chunk;
    if (!spare_.empty()) {
      chunk.data = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    chunk.data.resize(chunkSize_);
    // Fills the chunk, so that it is handed over once.
    std::optional<Error> failure;
    bool end = false;
    while (chunk.size < chunkSize_) {
      auto n = in_.Read(chunk.data.data() + chunk.size, chunkSize_ - chunk.size);
      if (!n) {
        failure = n.error();
        break;
      }
      if (*n == 0) {
        end = true;
        break;
      }
      chunk.size += *n;
    }
    lock.lock();
    // Bytes read before a failure or the end are queued ahead of it, so they are handed out first.
    if (chunk.size > 0) ready_.push_back(std::move(chunk));
    if (failure || end) {
      Chunk last;
      last.failure = std::move(failure);
      ready_.push_back(std::move(last));
    }
    changed_.notify_all();
    if (failure || end) return;
  }
}

Result<size_t> ReadAhead::Read(char* buf, size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!started_ && !stopping_) {
    started_ = true;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      stopping_ = true;  // no thread to be had: read in place
    }
  }
  if (stopping_) {
    lock.unlock();
    return in_.Read(buf, n);
  }
  changed_.wait(lock, [&] { return !ready_.empty(); });
  Chunk& front = ready_.front();
  if (front.failure) return Fail(*front.failure);  // kept, to be repeated
  if (front.size == 0) return 0;                   // the end, kept likewise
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

}  // namespace zpa

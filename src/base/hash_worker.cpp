/*
 * Hashes batches on one thread, started in the constructor. Submit queues batches under mu_. run
 * takes them one at a time and feeds each piece's slice to its hash outside the lock, storing the
 * hex digest when the piece has a target. A single condition variable serves both sides: idle_
 * tells Submit whether the worker is asleep, and waiters_ tells run whether a caller waits for
 * room or for the end. Drained batch strings go to spare_, where Buffer hands them out again.
 */
#include "base/hash_worker.h"

#include <utility>

namespace zpa {

namespace {
// Batches waiting at most.
constexpr size_t kMaxQueued = 4;
}  // namespace

HashWorker::HashWorker() : thread_([this] { run(); }) {}

HashWorker::~HashWorker() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Joining waits for every queued batch, because run returns only when it finds the queue empty.
  thread_.join();
}

void HashWorker::Submit(std::string data, std::vector<Piece> pieces) {
  std::unique_lock<std::mutex> lock(mu_);
  if (queue_.size() >= kMaxQueued) {
    ++waiters_;
    changed_.wait(lock, [&] { return queue_.size() < kMaxQueued; });
    --waiters_;
  }
  queue_.push_back(Job{std::move(data), std::move(pieces)});
  const bool wake = idle_;
  lock.unlock();
  if (wake) changed_.notify_all();
}

std::string HashWorker::Buffer() {
  std::lock_guard<std::mutex> lock(mu_);
  if (spare_.empty()) return {};
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void HashWorker::Finish(const Hash& hash, std::string* hex) {
  Submit({}, {Piece{hash, 0, 0, hex}});
}

void HashWorker::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  ++waiters_;
  changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  --waiters_;
}

void HashWorker::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      idle_ = true;
      changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      idle_ = false;
    }
    if (queue_.empty()) return;  // stopping, with nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    if (waiters_ > 0) changed_.notify_all();  // room in the queue
    lock.unlock();
    const std::string_view data = job.data;
    for (Piece& piece : job.pieces) {
      piece.hash->Update(data.substr(piece.offset, piece.length));
      if (piece.hex != nullptr) *piece.hex = HexDigest(piece.hash->Finish());
      piece.hash.reset();
    }
    lock.lock();
    busy_ = false;
    // Only strings with capacity are kept, so the empty batch from Finish is never handed out; at
    // most kMaxQueued + 2 are held.
    if (spare_.size() < kMaxQueued + 2 && job.data.capacity() > 0) spare_.push_back(std::move(job.data));
    if (waiters_ > 0) changed_.notify_all();
  }
}

}  // namespace zpa

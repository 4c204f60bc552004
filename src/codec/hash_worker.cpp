/*
 * Hashes batches on the thread that calls Run, while callers queue work through Submit and Finish.
 * Each batch is a byte string plus pieces naming which hash takes which stretch of it. Callers and
 * the worker share one mutex and one condition variable; waiters_ and idle_ let each side skip
 * notifying when nobody is waiting. The first exception while hashing is kept in failure_, the
 * queue is dropped, and every later Submit or Wait returns it. A batch's string is kept after
 * hashing so that Buffer can hand it out again.
 */
#include "codec/hash_worker.h"

#include <exception>
#include <utility>

namespace zpa {

namespace {
// Batches waiting at most.
constexpr size_t kMaxQueued = 4;
}  // namespace

// Setting the flag under the lock ensures Run, which checks it under the same lock, cannot miss
// the notify; Run still drains the queue before returning.
void HashWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
}

Status HashWorker::Submit(std::string data, std::vector<Piece> pieces) {
  std::unique_lock<std::mutex> lock(mu_);
  if (queue_.size() >= kMaxQueued && !failure_) {
    ++waiters_;
    // Ends once Run pops a batch or records a failure; both notify because waiters_ is above zero.
    changed_.wait(lock, [&] { return queue_.size() < kMaxQueued || failure_; });
    --waiters_;
  }
  if (failure_) return Fail(*failure_);
  queue_.push_back(Job{std::move(data), std::move(pieces)});
  // When the worker is not idle it finds the new batch on its next loop, so no notify is needed;
  // notifying after unlock spares the woken thread from blocking on mu_.
  const bool wake = idle_;
  lock.unlock();
  if (wake) changed_.notify_all();
  return {};
}

std::string HashWorker::Buffer() {
  std::lock_guard<std::mutex> lock(mu_);
  if (spare_.empty()) return {};
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

Status HashWorker::Finish(const Hash& hash, size_t slot) {
  // The empty piece feeds Update an empty stretch, so only the final digest is taken.
  return Submit({}, {Piece{hash, 0, 0, slot}});
}

Status HashWorker::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  ++waiters_;
  // busy_ covers a batch already popped but still being hashed, so an empty queue alone is not
  // enough.
  changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || failure_; });
  --waiters_;
  if (failure_) return Fail(*failure_);
  return {};
}

std::optional<Digest> HashWorker::Result(size_t slot) const {
  // Read without the lock; the mutex taken in Wait orders it after the worker's writes.
  return slot < results_.size() ? results_[slot] : std::nullopt;
}

void HashWorker::hash(Job& job) {
  const std::string_view data = job.data;
  for (Piece& piece : job.pieces) {
    // An offset beyond the data makes substr throw std::out_of_range, which Run turns into the
    // failure; a length past the end is clipped.
    piece.hash->Update(data.substr(piece.offset, piece.length));
    if (piece.slot != kNoSlot) {
      // Slots may arrive in any order: slot 4 first grows results_ to 5, leaving slots 0 to 3
      // empty.
      if (piece.slot >= results_.size()) results_.resize(piece.slot + 1);
      results_[piece.slot] = piece.hash->Finish();
    }
    // Drops the worker's reference to the hash.
    piece.hash.reset();
  }
}

void HashWorker::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      idle_ = true;
      // idle_ is set before waiting so Submit knows this thread needs a notify.
      changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      idle_ = false;
    }
    // The wait ended with an empty queue, so stopping_ is set.
    if (queue_.empty()) return;  // stopping, with nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    if (waiters_ > 0) changed_.notify_all();  // room in the queue
    lock.unlock();
    std::optional<Error> failure;
    try {
      hash(job);
    } catch (const std::exception& e) {
      failure = Error(std::string("hash: ") + e.what());
    } catch (...) {
      failure = Error("hash: unknown failure");
    }
    lock.lock();
    busy_ = false;
    if (failure) {
      // Nothing more is hashed: the callers learn of it from Submit or Wait.
      failure_ = std::move(failure);
      // The predicates in Submit and Wait accept failure_, so all callers wake and fail.
      queue_.clear();
      changed_.notify_all();
      return;
    }
    // Keeps at most kMaxQueued + 2 buffers; strings without capacity, as from Finish, are not
    // worth keeping.
    if (spare_.size() < kMaxQueued + 2 && job.data.capacity() > 0)
      spare_.push_back(std::move(job.data));
    // Wakes Wait, which needs busy_ false.
    if (waiters_ > 0) changed_.notify_all();
  }
}

}  // namespace zpa

// SHA-256 on a second thread: the caller hands bytes over for one or more
// hashes and goes on producing the next ones (decompressing, say) while they
// are hashed. The worker starts no thread itself: its owner runs Run on a
// thread of its own and ends it with Stop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/sha256.h"
#include "core/error.h"

namespace zpa {

class HashWorker {
 public:
  // One hash computed on the worker.
  using Hash = std::shared_ptr<Sha256>;
  static constexpr size_t kNoSlot = static_cast<size_t>(-1);

  // A stretch of a batch's bytes that belongs to one hash. With `slot` set,
  // it is the hash's last: its digest goes into that result slot.
  struct Piece {
    Hash hash;
    size_t offset = 0;
    size_t length = 0;
    size_t slot = kNoSlot;
  };

  // What a batch of the callers' holds at most: large enough that the
  // thread is woken rarely, small enough to keep a few in flight.
  static constexpr size_t kBatchSize = 1 << 20;

  HashWorker() = default;
  HashWorker(const HashWorker&) = delete;
  HashWorker& operator=(const HashWorker&) = delete;

  // The thread body: hashes queued batches until Stop, then returns once
  // the queue is empty. An exception while hashing ends it early; the
  // failure is then what Submit and Wait return.
  void Run();
  // Asks Run to return once what is queued is done. Called by the owner
  // before it joins the thread.
  void Stop();

  // Queues a batch: its pieces are hashed in order. Waits while the queue is
  // full, so a few batches at most are held.
  Status Submit(std::string data, std::vector<Piece> pieces);
  // A buffer for the next batch, reused from an earlier one when it can.
  std::string Buffer();
  // A batch that only ends `hash`, its digest going into `slot`.
  Status Finish(const Hash& hash, size_t slot);
  // Waits until everything queued is done; then the result slots may be read.
  Status Wait();
  // The digest put into `slot`, if one was. Only after Wait.
  std::optional<Digest> Result(size_t slot) const;

 private:
  struct Job {
    std::string data;
    std::vector<Piece> pieces;
  };
  void hash(Job& job);

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::vector<std::string> spare_;  // buffers to reuse
  bool busy_ = false;
  bool idle_ = false;  // the worker waits for a job
  int waiters_ = 0;    // callers wait for room or for the end
  bool stopping_ = false;
  std::optional<Error> failure_;
  // Written by the worker only; read by the caller after Wait.
  std::vector<std::optional<Digest>> results_;
};

}  // namespace zpa

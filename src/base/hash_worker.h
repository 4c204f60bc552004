// SHA-256 on a second thread: the caller hands bytes over for one or more
// hashes and goes on producing the next ones (decompressing, say) while they
// are hashed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/sha256.h"

namespace zpa {

class HashWorker {
 public:
  // One hash computed on the worker.
  using Hash = std::shared_ptr<Sha256>;

  // A stretch of a batch's bytes that belongs to one hash. With `hex` set,
  // it is the hash's last: its hex digest is stored there, which must stay
  // in place until Wait returns.
  struct Piece {
    Hash hash;
    size_t offset = 0;
    size_t length = 0;
    std::string* hex = nullptr;
  };

  // What a batch of the callers' holds at most: large enough that the
  // thread is woken rarely, small enough to keep a few in flight.
  static constexpr size_t kBatchSize = 1 << 20;

  HashWorker();
  // Finishes what is queued, then stops the thread.
  ~HashWorker();
  HashWorker(const HashWorker&) = delete;
  HashWorker& operator=(const HashWorker&) = delete;

  // Queues a batch: its pieces are hashed in order. Waits while the queue is
  // full, so a few batches at most are held.
  void Submit(std::string data, std::vector<Piece> pieces);
  // A buffer for the next batch, reused from an earlier one when it can.
  std::string Buffer();

  // A batch that only ends `hash`, its hex digest stored in `*hex`.
  void Finish(const Hash& hash, std::string* hex);
  // Waits until everything queued is done.
  void Wait();

 private:
  struct Job {
    std::string data;
    std::vector<Piece> pieces;
  };
  void run();

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::vector<std::string> spare_;  // buffers to reuse
  bool busy_ = false;
  bool idle_ = false;  // the worker waits for a job
  int waiters_ = 0;    // callers wait for room or for the end
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zpa

// SHA-256 on a second thread: the caller hands bytes over for a hash and goes
// on producing the next ones (decompressing, say) while they are hashed.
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

  HashWorker();
  // Finishes what is queued, then stops the thread.
  ~HashWorker();
  HashWorker(const HashWorker&) = delete;
  HashWorker& operator=(const HashWorker&) = delete;

  // Queues a copy of `data` for `hash`. Waits while the queue is full, so a
  // few buffers at most are held.
  void Update(const Hash& hash, std::string_view data);
  // Queues the end of `hash`: its hex digest is stored in `*hex`, which must
  // stay in place until Wait returns.
  void Finish(const Hash& hash, std::string* hex);
  // Waits until everything queued is done.
  void Wait();

 private:
  struct Job {
    Hash hash;
    std::string data;
    std::string* hex = nullptr;  // set for the end of a hash
  };
  void run();
  void push(Job job);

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

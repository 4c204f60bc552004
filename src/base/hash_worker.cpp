#include "base/hash_worker.h"

#include <utility>

namespace zpa {

namespace {
// Buffers waiting at most; with 64 KiB reads that is half a megabyte.
constexpr size_t kMaxQueued = 8;
}  // namespace

HashWorker::HashWorker() : thread_([this] { run(); }) {}

HashWorker::~HashWorker() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HashWorker::push(Job job) {
  std::unique_lock<std::mutex> lock(mu_);
  if (queue_.size() >= kMaxQueued) {
    ++waiters_;
    changed_.wait(lock, [&] { return queue_.size() < kMaxQueued; });
    --waiters_;
  }
  queue_.push_back(std::move(job));
  const bool wake = idle_;
  lock.unlock();
  if (wake) changed_.notify_all();
}

void HashWorker::Update(const Hash& hash, std::string_view data) {
  std::string copy;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!spare_.empty()) {
      copy = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  copy.assign(data);
  push(Job{hash, std::move(copy), nullptr});
}

void HashWorker::Finish(const Hash& hash, std::string* hex) { push(Job{hash, {}, hex}); }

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
    if (job.hex != nullptr) {
      *job.hex = HexDigest(job.hash->Finish());
    } else {
      job.hash->Update(job.data);
    }
    job.hash.reset();
    lock.lock();
    busy_ = false;
    if (job.hex == nullptr && spare_.size() < kMaxQueued + 2) spare_.push_back(std::move(job.data));
    if (waiters_ > 0) changed_.notify_all();
  }
}

}  // namespace zpa

#include "work/sync_behind.h"

namespace zpa {

// Without a thread the worker stops the loop before running it in place: the
// final sync then does all the work, as without this class.
SyncBehind::SyncBehind(const File& file)
    : file_(file),
      worker_(file.env(), "sync " + file.path(), {[this] { run(); }, [this] { stop(); }}) {}

SyncBehind::~SyncBehind() { (void)Finish(); }

void SyncBehind::Request() {
  if (!worker_.Threaded()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    wanted_ = true;
  }
  wake_.notify_one();
}

Status SyncBehind::Finish() {
  Status stopped = worker_.Stop();
  if (failure_) return Fail(*failure_);
  return stopped;
}

void SyncBehind::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
}

void SyncBehind::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return wanted_ || stop_; });
    // What is left at the end is the final sync's: it must wait for it anyway.
    if (stop_) return;
    wanted_ = false;
    lock.unlock();
    Status s = file_.SyncData();
    lock.lock();
    if (!s) {
      failure_ = s.error();
      return;
    }
  }
}

}  // namespace zpa

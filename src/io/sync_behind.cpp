#include "io/sync_behind.h"

namespace zpa {

SyncBehind::SyncBehind(const File& file) : file_(file) {
  // Without a thread the final sync does all the work, as without this class.
  if (SysResult<std::thread> thread = file.env().StartThread([this] { run(); })) {
    thread_ = std::move(*thread);
  }
}

SyncBehind::~SyncBehind() { (void)Finish(); }

void SyncBehind::Request() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    wanted_ = true;
  }
  wake_.notify_one();
}

Status SyncBehind::Finish() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  if (failure_) return Fail(*failure_);
  return {};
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

// Makes a file's bytes durable on a thread of its own while its writer goes
// on writing, so that the sync at the end waits only for the last of them.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/error.h"
#include "io/files.h"
#include "work/worker.h"

namespace zpa {

class SyncBehind {
 public:
  // `file` must stay open until Finish or the destructor has run. The
  // thread is started through the file's Env.
  explicit SyncBehind(const File& file);
  // Waits for the thread; a failure not asked for by Finish is dropped.
  ~SyncBehind();
  SyncBehind(const SyncBehind&) = delete;
  SyncBehind& operator=(const SyncBehind&) = delete;

  // Asks for a sync of what has been written so far. Requests made while one
  // runs are served by a single next one. Without a thread (the system
  // refused one) nothing is synced here.
  void Request();
  // Waits for the thread to end and reports the first sync that failed: the
  // system reports a failed write-back to one sync only, so the file's own
  // final sync may not see it again.
  Status Finish();

 private:
  void run();
  void stop();

  const File& file_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool stop_ = false;
  std::optional<Error> failure_;
  Worker worker_;  // last: started once the rest is ready, stopped first
};

}  // namespace zpa

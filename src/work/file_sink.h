// A buffered sink into an open file that syncs behind its writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/stream.h"
#include "io/files.h"
#include "work/sync_behind.h"

namespace zpa {

// A sink into an open file, buffered. Its callers sync the file at the end,
// so as it writes it asks the system to start writing back every few
// megabytes and, past a few more, has a thread of its own sync what is
// written: the disk then works while the caller computes, and the final sync
// waits only for the tail.
class FileSink : public Sink {
 public:
  explicit FileSink(File& file);
  ~FileSink() override;
  Status Write(std::string_view data) override;
  // Writes what is buffered and waits for the syncs behind the writes,
  // reporting the first that failed. The caller then syncs the file.
  Status Flush();

 private:
  Status flushBuffer();
  Status writeThrough(std::string_view data);

  File& file_;
  std::string buffer_;
  int64_t start_ = -1;   // the file offset of the first byte written
  int64_t written_ = 0;  // bytes written through to the file
  int64_t behind_ = 0;   // of which the system was asked to write back
  int64_t synced_ = 0;   // of which a sync was asked for
  std::unique_ptr<SyncBehind> syncer_;
};

}  // namespace zpa

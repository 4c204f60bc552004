// Byte streams: a Sink takes bytes, a Source yields them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"
#include "base/sync_behind.h"

namespace zpa {

// Told, as a long job goes on, how many of its total bytes are done.
using Progress = std::function<void(int64_t done, int64_t total)>;

class Sink {
 public:
  virtual ~Sink() = default;
  virtual Status Write(std::string_view data) = 0;
};

class Source {
 public:
  virtual ~Source() = default;
  // Up to n bytes; 0 at the end.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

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

class FileSource : public Source {
 public:
  explicit FileSource(File& file) : file_(file) {}
  Result<size_t> Read(char* buf, size_t n) override { return file_.Read(buf, n); }

 private:
  File& file_;
};

// A sink that appends to a string (tests, small outputs).
class StringSink : public Sink {
 public:
  Status Write(std::string_view data) override { out.append(data); return {}; }
  std::string out;
};

class StringSource : public Source {
 public:
  explicit StringSource(std::string_view data) : data_(data) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace zpa

// Byte streams: a Sink takes bytes, a Source yields them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"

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
// so every few megabytes it asks the system to start writing what it holds:
// the disk then works while the caller computes, and the sync waits only for
// the tail.
class FileSink : public Sink {
 public:
  explicit FileSink(File& file) : file_(file) {}
  Status Write(std::string_view data) override;
  Status Flush();

 private:
  Status writeThrough(std::string_view data);

  File& file_;
  std::string buffer_;
  int64_t start_ = -1;   // the file offset of the first byte written
  int64_t written_ = 0;  // bytes written through to the file
  int64_t behind_ = 0;   // of which the system was asked to write back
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

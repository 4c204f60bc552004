// Byte streams: a Sink takes bytes, a Source yields them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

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

// A sink that appends to a string (tests, small outputs).
class StringSink : public Sink {
 public:
  Status Write(std::string_view data) override {
    out.append(data);
    return {};
  }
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

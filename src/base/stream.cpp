#include "base/stream.h"

#include <algorithm>
#include <cstring>

namespace zpa {

namespace {
constexpr size_t kSinkBuffer = 1 << 20;
}  // namespace

Status FileSink::Write(std::string_view data) {
  if (buffer_.size() + data.size() > kSinkBuffer) {
    if (auto st = Flush(); !st) return st;
    // A large piece goes straight to the file instead of through the buffer.
    if (data.size() >= kSinkBuffer) return file_.Write(data);
  }
  if (buffer_.capacity() < kSinkBuffer) buffer_.reserve(kSinkBuffer);
  buffer_.append(data);
  return {};
}

Status FileSink::Flush() {
  if (buffer_.empty()) return {};
  auto st = file_.Write(buffer_);
  buffer_.clear();
  return st;
}

Result<size_t> StringSource::Read(char* buf, size_t n) {
  size_t take = std::min(n, data_.size() - pos_);
  if (take > 0) std::memcpy(buf, data_.data() + pos_, take);
  pos_ += take;
  return take;
}

}  // namespace zpa

#include "work/file_sink.h"

#include <algorithm>
#include <cstring>

namespace zpa {

namespace {
constexpr size_t kSinkBuffer = 1 << 20;
// Bytes written between two requests to start writing back.
constexpr int64_t kWritebackStep = 8 << 20;
// Bytes written between two syncs behind the writes. A file smaller than
// this is synced by its caller alone, and no thread is started for it.
constexpr int64_t kSyncStep = 16 << 20;
}  // namespace

FileSink::FileSink(File& file) : file_(file) {}

FileSink::~FileSink() = default;

Status FileSink::Write(std::string_view data) {
  if (buffer_.size() + data.size() > kSinkBuffer) {
    if (auto st = flushBuffer(); !st) return st;
    // A large piece goes straight to the file instead of through the buffer.
    if (data.size() >= kSinkBuffer) return writeThrough(data);
  }
  if (buffer_.capacity() < kSinkBuffer) buffer_.reserve(kSinkBuffer);
  buffer_.append(data);
  return {};
}

Status FileSink::Flush() {
  Status s = flushBuffer();
  if (syncer_) {
    Status synced = syncer_->Finish();
    if (s) s = synced;
  }
  return s;
}

Status FileSink::flushBuffer() {
  if (buffer_.empty()) return {};
  auto st = writeThrough(buffer_);
  buffer_.clear();
  return st;
}

Status FileSink::writeThrough(std::string_view data) {
  if (start_ < 0) start_ = std::max<int64_t>(0, file_.Offset().value_or(0));
  if (Status st = file_.Write(data); !st) return st;
  written_ += static_cast<int64_t>(data.size());
  if (written_ - behind_ >= kWritebackStep) {
    file_.StartWriteback(start_ + behind_, written_ - behind_);
    behind_ = written_;
  }
  if (written_ - synced_ >= kSyncStep) {
    if (!syncer_) syncer_ = std::make_unique<SyncBehind>(file_);
    syncer_->Request();
    synced_ = written_;
  }
  return {};
}

}  // namespace zpa

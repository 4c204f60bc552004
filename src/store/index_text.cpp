/*
 * Holds the text of index.json in a mapping of its own. Read sizes the mapping from the file and
 * reads it in. Reserve maps a fixed limit, which Write then fills. Release gives back the pages
 * before the decoder's offset, and the destructor unmaps what is left.
 */
#include "store/index_text.h"

#include <algorithm>
#include <utility>

#include "io/files.h"

namespace zpa {

Result<IndexText> IndexText::Read(Env& env, const std::string& path) {
  Result<File> file = File::OpenRegular(env, path);
  if (!file) return Fail(file.error());
  Result<struct stat> st = file->Stat();
  if (!st) return Fail(st.error());
  IndexText text(env);
  // A file of 100 bytes gets 101; growing while it is read, it fills all 101.
  text.capacity_ = static_cast<size_t>(st->st_size) + 1;
  SysResult<void*> p = env.MapMemory(text.capacity_);
  if (!p) return Fail(Error::System("mmap", path, p.error()));
  // In huge pages where the system has them, all faulted in at once
  // before the file is read into it. Both are only hints.
  env.AdviseMemory(*p, text.capacity_, MemoryAdvice::HugePages);
  env.AdviseMemory(*p, text.capacity_, MemoryAdvice::PopulateWrite);
  text.data_ = static_cast<char*>(*p);
  // One byte more than its size tells a file that grew meanwhile.
  while (text.size_ < text.capacity_) {
    Result<size_t> n = file->Read(text.data_ + text.size_, text.capacity_ - text.size_);
    if (!n) return Fail(n.error());
    // A read of zero bytes is the end of the file.
    if (*n == 0) break;
    text.size_ += *n;
  }
  // With 100 bytes read into 101 the text is whole; with all 101 filled, it is not.
  text.complete_ = text.size_ < text.capacity_;
  if (Status s = file->Close(); !s) return Fail(s.error());
  return text;
}

Result<IndexText> IndexText::Reserve(Env& env, size_t limit) {
  IndexText text(env);
  text.capacity_ = limit;
  SysResult<void*> p = env.MapMemory(text.capacity_);
  if (!p) return Fail(Error::System("mmap", "index text", p.error()));
  env.AdviseMemory(*p, text.capacity_, MemoryAdvice::HugePages);
  text.data_ = static_cast<char*>(*p);
  text.complete_ = true;
  return text;
}

Status IndexText::Write(std::string_view data) {
  // size_ never exceeds capacity_, so this subtraction cannot wrap, where size_ plus the length
  // could.
  if (data.size() > capacity_ - size_) {
    return Fail(Error("larger than " + std::to_string(capacity_) + " bytes", ErrorKind::TooLarge));
  }
  std::copy(data.begin(), data.end(), data_ + size_);
  size_ += data.size();
  return {};
}

// Taking data_ and leaving null behind means only one of the two ever unmaps it.
IndexText::IndexText(IndexText&& other) noexcept
    : Sink(),
      env_(other.env_),
      data_(std::exchange(other.data_, nullptr)),
      size_(other.size_),
      capacity_(other.capacity_),
      released_(other.released_),
      complete_(other.complete_) {}

IndexText::~IndexText() {
  if (data_) env_->UnmapMemory(data_, capacity_);
}

void IndexText::Release(size_t done) {
  const size_t page = env_->PageSize();
  // Rounded down to whole pages: with 4096-byte pages, 10000 gives 8192. released_ only grows, so
  // an offset lower than before does nothing.
  const size_t upto = done / page * page;
  if (upto <= released_) return;
  env_->AdviseMemory(data_ + released_, upto - released_, MemoryAdvice::DontNeed);
  released_ = upto;
}

}  // namespace zpa

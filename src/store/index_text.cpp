#include "store/index_text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "io/files.h"

namespace zpa {

Result<IndexText> IndexText::Read(const std::string& path) {
  Result<File> file = File::OpenRegular(path);
  if (!file) return Fail(file.error());
  Result<struct stat> st = file->Stat();
  if (!st) return Fail(st.error());
  IndexText text;
  text.capacity_ = static_cast<size_t>(st->st_size) + 1;
  void* p = ::mmap(nullptr, text.capacity_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return Fail(Error::System("mmap", path, errno));
  // In huge pages where the system has them, all faulted in at once
  // before the file is read into it. Both are only hints.
  ::madvise(p, text.capacity_, MADV_HUGEPAGE);
  ::madvise(p, text.capacity_, MADV_POPULATE_WRITE);
  text.data_ = static_cast<char*>(p);
  // One byte more than its size tells a file that grew meanwhile.
  while (text.size_ < text.capacity_) {
    Result<size_t> n = file->Read(text.data_ + text.size_, text.capacity_ - text.size_);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    text.size_ += *n;
  }
  text.complete_ = text.size_ < text.capacity_;
  if (Status s = file->Close(); !s) return Fail(s.error());
  return text;
}

IndexText::IndexText(IndexText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(other.size_),
      capacity_(other.capacity_), released_(other.released_), complete_(other.complete_) {}

IndexText::~IndexText() {
  if (data_) ::munmap(data_, capacity_);
}

void IndexText::Release(size_t done) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t upto = done / page * page;
  if (upto <= released_) return;
  ::madvise(data_ + released_, upto - released_, MADV_DONTNEED);
  released_ = upto;
}

}  // namespace zpa

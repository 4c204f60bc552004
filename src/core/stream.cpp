/*
 * StringSource hands out successive slices of its view and returns 0 once pos_ reaches the end.
 */
#include "core/stream.h"

#include <algorithm>
#include <cstring>

namespace zpa {

Result<size_t> StringSource::Read(char* buf, size_t n) {
  size_t take = std::min(n, data_.size() - pos_);
  if (take > 0) std::memcpy(buf, data_.data() + pos_, take);
  pos_ += take;
  return take;
}

}  // namespace zpa

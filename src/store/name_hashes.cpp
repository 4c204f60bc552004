/*
 * A key is drawn when the set is made, and names are added as hashes under it. Seal sorts the
 * hashes, which Contains needs for its binary search, so Contains works only after Seal.
 */
#include "store/name_hashes.h"

#include <algorithm>

namespace zpa {

NameHashes::NameHashes(Env& env) { env.RandomBytes(key_.data(), key_.size()); }

void NameHashes::Seal(bool repeatedOnly) {
  std::sort(hashes_.begin(), hashes_.end());
  if (!repeatedOnly) {
    hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
  } else {
    // Each run of equal hashes longer than one leaves one.
    size_t kept = 0;
    for (size_t i = 0; i < hashes_.size();) {
      size_t end = i + 1;
      while (end < hashes_.size() && hashes_[end] == hashes_[i]) ++end;
      // A sorted run [3,5,5,5,7,7] leaves [5,7].
      if (end - i > 1) hashes_[kept++] = hashes_[i];
      i = end;
    }
    hashes_.resize(kept);
  }
  // Deduplication can shrink the vector a lot, so its spare room is freed.
  hashes_.shrink_to_fit();
}

bool NameHashes::Contains(std::string_view name) const {
  return std::binary_search(hashes_.begin(), hashes_.end(), Of(name));
}

}  // namespace zpa

// index.json bytes through the decoder; a decoded index must encode to text
// that decodes again to the same encoding.
#include <cstdlib>

#include "fuzz.h"
#include "store/index.h"

namespace zpa::fuzz {

void StoreIndex(std::string_view data) {
  Result<zpa::StoreIndex> index = DecodeStoreIndex(data);
  if (!index) {
    if (index.error().message().empty()) std::abort();
    return;
  }
  std::string text = EncodeStoreIndex(*index);
  Result<zpa::StoreIndex> again = DecodeStoreIndex(text);
  if (!again || EncodeStoreIndex(*again) != text) std::abort();
  for (const StoreEntry& e : index->Apps) (void)validateStoreEntry(e);
}

}  // namespace zpa::fuzz

ZPA_FUZZ_TARGET(zpa::fuzz::StoreIndex)

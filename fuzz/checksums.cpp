// checksums.json bytes through the streaming reader, which must decode them
// as the plain decoder over the JSON tree does, errors included.
#include <cstdlib>

#include "fuzz.h"
#include "package/checksums_model_test.h"

namespace zpa::fuzz {

void Checksums(std::string_view data) {
  if (!checksumstest::Disagreement(data).empty()) std::abort();
}

}  // namespace zpa::fuzz

ZPA_FUZZ_TARGET(zpa::fuzz::Checksums)

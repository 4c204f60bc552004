// Names (store ids, paths) remembered as keyed 8-byte hashes instead of their
// text: what the verbs that go through every row of a large index keep of
// the rows they have passed (100,000 paths in 800 KB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "codec/short_hash.h"
#include "io/env.h"

namespace zpa {

// A set of names by their hashes, under a key of its own drawn through the
// Env: the names a store's files give cannot be chosen to hash alike, and two
// names hash alike by chance once in 2^64 pairs. Names are added, the set is
// sealed, then looked up.
class NameHashes {
 public:
  explicit NameHashes(Env& env);

  // The hash of `name` under this set's key.
  uint64_t Of(std::string_view name) const { return ShortHash(name, key_); }
  void Add(std::string_view name) { Add(Of(name)); }
  void Add(uint64_t hash) { hashes_.push_back(hash); }

  // Once every name is added: sorts the hashes, each kept once, for
  // Contains. With `repeatedOnly`, only the names added more than once stay.
  void Seal(bool repeatedOnly = false);
  // Whether the sealed set holds `name`.
  bool Contains(std::string_view name) const;
  size_t size() const { return hashes_.size(); }

 private:
  ShortHashKey key_{};
  std::vector<uint64_t> hashes_;
};

}  // namespace zpa

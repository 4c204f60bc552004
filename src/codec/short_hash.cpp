/*
 * Hashes a text under a 16-byte key with libsodium's short hash and packs the 8 output bytes into
 * one number, the first byte lowest.
 */
#include "codec/short_hash.h"

#include <sodium.h>

namespace zpa {

static_assert(crypto_shorthash_BYTES == 8 && crypto_shorthash_KEYBYTES == 16);

uint64_t ShortHash(std::string_view data, const ShortHashKey& key) {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                   key.data());
  uint64_t hash = 0;
  for (int i = crypto_shorthash_BYTES - 1; i >= 0; --i) hash = hash << 8 | out[i];
  return hash;
}

}  // namespace zpa

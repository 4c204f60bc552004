// Keyed 8-byte hashes of short texts (SipHash-2-4, libsodium's
// crypto_shorthash): what a set keeps in place of names it must remember by
// the hundred thousand. Whoever writes the names does not know the key, so
// cannot make two of them hash alike.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zpa {

using ShortHashKey = std::array<uint8_t, 16>;

// The hash of `data` under `key`, its 8 bytes read as a little-endian number.
uint64_t ShortHash(std::string_view data, const ShortHashKey& key);

}  // namespace zpa

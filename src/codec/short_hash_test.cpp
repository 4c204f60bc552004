#include "codec/short_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace zpa {
namespace {

ShortHashKey countingKey() {
  ShortHashKey key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

// SipHash-2-4's published vectors: key 00 01 .. 0f, messages 00 01 .. of
// each length.
TEST(ShortHash, KnownHashes) {
  std::string fifteen;
  for (char c = 0; c < 15; ++c) fifteen += c;
  EXPECT_EQ(ShortHash("", countingKey()), 0x726fdb47dd0e0e31u);
  EXPECT_EQ(ShortHash(fifteen, countingKey()), 0xa129ca6149be45e5u);
}

// Another key gives other hashes of the same text: a set drawn under a key
// of its own cannot be made to collide by the names written into a store.
TEST(ShortHash, TheKeyChangesEveryHash) {
  ShortHashKey other = countingKey();
  other[15] ^= 1;
  for (std::string_view text : {"", "zorva.demo.app", "packages/demo.app-1.0.0.zpa"}) {
    EXPECT_NE(ShortHash(text, countingKey()), ShortHash(text, other)) << text;
  }
  EXPECT_NE(ShortHash("zorva.demo.app", countingKey()), ShortHash("zorva.demo.ap", countingKey()));
}

}  // namespace
}  // namespace zpa

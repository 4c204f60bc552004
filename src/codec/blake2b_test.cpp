/*
 * Checks the hash against fixed known BLAKE2b-512 digests of the empty string and "abc". It also
 * checks that the sink gives the whole-data digest when fed in pieces, both with and without a
 * next sink.
 */
#include "codec/blake2b.h"

#include <gtest/gtest.h>

#include <string>

namespace zpa {
namespace {

// Produces lowercase hex, high nibble first.
std::string hex(const Blake2bDigest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(Blake2b, KnownDigests) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"",
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934e"
       "b04b903a685b1448b755d56f701afe9be2ce"},
      {"abc",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533"
       "cc9518d38aa8dbf1925ab92386edd4009923"},
  };
  for (const auto& [data, digest] : cases) {
    Blake2b512 hash;
    hash.Update(data);
    EXPECT_EQ(hex(hash.Finish()), digest) << data;
  }
}

// The sink digests in whatever pieces it is given and passes each on whole.
TEST(Blake2b, SinkDigestsWhatPassesThrough) {
  std::string data(300000, '\0');
  // Each byte depends on its position, so pieces joined in the wrong order or dropped would change
  // the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  Blake2b512 whole;
  whole.Update(data);
  const Blake2bDigest want = whole.Finish();

  StringSink copy;
  SignedDigestSink sink(&copy);
  // 4097 does not divide 300000: 73 full pieces cover 299081 bytes, and substr clips the last
  // piece to the remaining 919.
  for (size_t i = 0; i < data.size(); i += 4097) {
    ASSERT_TRUE(sink.Write(std::string_view(data).substr(i, 4097)));
  }
  EXPECT_EQ(sink.Finish(), want);
  EXPECT_EQ(copy.out, data);

  SignedDigestSink alone;
  ASSERT_TRUE(alone.Write(data));
  EXPECT_EQ(alone.Finish(), want);
}

}  // namespace
}  // namespace zpa

/*
 * Checks every CRC-32 path this processor has against zlib's crc32_z over seeded random bytes at
 * many lengths and unaligned starts, and checks the widely used check value for "123456789". It
 * also checks that Crc32, continued over uneven pieces, matches one reference pass over the whole.
 */
#include "codec/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace zpa {
namespace {

uint32_t reference(uint32_t crc, std::string_view data) {
  return static_cast<uint32_t>(
      ::crc32_z(crc, reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}

// Every path this processor has, not only the one Crc32 takes.
TEST(Crc32, MatchesZlibAtEveryLengthAndOffset) {
  // A fixed seed keeps each run's data the same, so a failing length and offset can be repeated.
  std::mt19937 rng(7);
  std::string data(4096 + 64, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  for (Crc32Path path : {Crc32Path::Table, Crc32Path::Fold128}) {
    if (!Crc32PathAvailable(path)) continue;
    const int label = static_cast<int>(path);
    // Lengths around the 16- and 64-byte folding steps, at unaligned starts.
    for (size_t offset : {0, 1, 7, 15}) {
      for (size_t len = 0; len <= 300; ++len) {
        std::string_view piece(data.data() + offset, len);
        // ASSERT stops at the first mismatch instead of reporting the hundreds that would follow.
        ASSERT_EQ(Crc32Using(path, 0, piece), reference(0, piece))
            << "path " << label << " offset " << offset << " length " << len;
      }
    }
    std::string_view all(data);
    EXPECT_EQ(Crc32Using(path, 0, all), reference(0, all)) << "path " << label;
    EXPECT_EQ(Crc32Using(path, 0, "123456789"), 0xcbf43926u) << "path " << label;
  }
}

TEST(Crc32, ContinuesAcrossPieces) {
  std::string data(100000, '\0');
  std::mt19937 rng(11);
  for (char& c : data) c = static_cast<char>(rng());
  uint32_t crc = 0;
  std::string_view rest(data);
  // These pieces total 5245 bytes, so the last call gets the remaining 94755.
  for (size_t piece : {3, 64, 65, 1000, 17, 4096}) {
    crc = Crc32(crc, rest.substr(0, piece));
    rest.remove_prefix(piece);
  }
  crc = Crc32(crc, rest);
  EXPECT_EQ(crc, reference(0, data));
}

}  // namespace
}  // namespace zpa

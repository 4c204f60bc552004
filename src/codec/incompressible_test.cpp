/*
 * Checks LooksIncompressible against blocks built to be stored or deflated: seeded random bytes,
 * repeated text, random bytes repeated within the window or repeating the dictionary, random bytes
 * with text inside, a short block and an empty one.
 */
#include "codec/incompressible.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zpa {
namespace {

// Xorshift from `seed`, so each seed gives the same bytes on every run; a seed of zero would give
// only zeros.
std::string randomBytes(size_t size, uint64_t seed) {
  std::string out(size, '\0');
  uint64_t x = seed;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Takes bits 24 to 31 of each state as the byte.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::string text(size_t size) {
  std::string out;
  while (out.size() < size) out += "return value; if (size > limit) break; ";
  out.resize(size);
  return out;
}

TEST(LooksIncompressible, StoresOnlyWhatDeflateCannotShrink) {
  const std::string noise = randomBytes(128 * 1024, 1);
  const std::string before = randomBytes(32 * 1024, 2);
  std::string repeated;
  while (repeated.size() < 128 * 1024) repeated += randomBytes(16 * 1024, 3);
  std::string mixed = noise;
  // The 16 KiB of text breaks the even spread of the whole block.
  mixed.replace(64 * 1024, 16 * 1024, text(16 * 1024));
  const struct {
    const char* name;
    std::string dictionary;
    std::string block;
    bool incompressible;
  } cases[] = {
      {"random bytes", before, noise, true},
      {"random bytes, no dictionary", "", noise, true},
      {"text", before, text(128 * 1024), false},
      {"random bytes repeated within the window", before, repeated, false},
      {"random bytes that repeat the dictionary", before, before + noise.substr(0, 96 * 1024),
       false},
      {"random bytes with a stretch of text", before, mixed, false},
      {"too short to judge", before, noise.substr(0, 2048), false},
      {"nothing", before, "", false},
  };
  // The case name is printed with any mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(LooksIncompressible(c.dictionary, c.block), c.incompressible) << c.name;
  }
}

}  // namespace
}  // namespace zpa

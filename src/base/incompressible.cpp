#include "base/incompressible.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zpa {

namespace {

constexpr size_t kWindow = 32 * 1024;  // how far back deflate may look
constexpr size_t kMinRepeat = 8;       // shorter repeats of random bytes pay too little
constexpr size_t kMaxRepeat = 258;     // deflate's longest match
constexpr int kHashBits = 15;

// Whether the sum of the squared counts of the byte values of `bytes` is at
// most `permille` thousandths of what an even spread gives (N^2/256).
bool spreadWithin(std::string_view bytes, uint64_t permille) {
  std::array<uint64_t, 256> counts{};
  for (unsigned char c : bytes) ++counts[c];
  uint64_t squares = 0;
  for (uint64_t c : counts) squares += c * c;
  const uint64_t n = bytes.size();
  return squares * 256 * 1000 <= n * n * permille;
}

// Byte values spread so evenly that their order-0 entropy is within 0.05 bit
// of 8 (squares within 2^0.05, ~1.035, of an even spread). Most blocks are
// told apart by their first 16 KiB, which for random bytes stays well within
// 1.25.
bool evenlySpread(std::string_view block) {
  constexpr size_t kSample = 16 * 1024;
  if (block.size() > kSample && !spreadWithin(block.substr(0, kSample), 1250)) return false;
  return spreadWithin(block, 1035);
}

uint32_t hashAt(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ULL) >> (64 - kHashBits));
}

// Bytes of `block` that a greedy search finds as repeats of at least
// kMinRepeat bytes within the window (the dictionary included).
size_t repeatedBytes(std::string_view dictionary, std::string_view block) {
  std::string all;
  all.reserve(dictionary.size() + block.size());
  all.append(dictionary).append(block);
  const char* p = all.data();
  const size_t n = all.size();
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> last(size_t{1} << kHashBits, kNone);
  size_t i = 0;
  for (; i < dictionary.size() && i + kMinRepeat <= n; ++i) last[hashAt(p + i)] = static_cast<uint32_t>(i);
  size_t repeated = 0;
  while (i + kMinRepeat <= n) {
    const uint32_t h = hashAt(p + i);
    const uint32_t before = last[h];
    last[h] = static_cast<uint32_t>(i);
    if (before != kNone && i - before <= kWindow && std::memcmp(p + before, p + i, kMinRepeat) == 0) {
      size_t len = kMinRepeat;
      while (len < kMaxRepeat && i + len < n && p[before + len] == p[i + len]) ++len;
      repeated += len;
      i += len;
      continue;
    }
    ++i;
  }
  return repeated;
}

}  // namespace

bool LooksIncompressible(std::string_view dictionary, std::string_view block) {
  return !block.empty() && evenlySpread(block) && repeatedBytes(dictionary, block) * 100 < block.size();
}

}  // namespace zpa

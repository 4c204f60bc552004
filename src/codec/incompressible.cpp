#include "codec/incompressible.h"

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
  // Four tables, so that runs of one value do not wait on one counter.
  std::array<std::array<uint32_t, 256>, 4> counts{};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    ++counts[0][p[i]];
    ++counts[1][p[i + 1]];
    ++counts[2][p[i + 2]];
    ++counts[3][p[i + 3]];
  }
  for (; i < bytes.size(); ++i) ++counts[0][p[i]];
  uint64_t squares = 0;
  for (int v = 0; v < 256; ++v) {
    const uint64_t c = uint64_t{counts[0][v]} + counts[1][v] + counts[2][v] + counts[3][v];
    squares += c * c;
  }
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

uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t hashOf(uint64_t v) {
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
  for (; i < dictionary.size() && i + kMinRepeat <= n; ++i)
    last[hashOf(load64(p + i))] = static_cast<uint32_t>(i);
  size_t repeated = 0;
  while (i + kMinRepeat <= n) {
    const uint64_t here = load64(p + i);
    const uint32_t h = hashOf(here);
    const uint32_t before = last[h];
    last[h] = static_cast<uint32_t>(i);
    if (before != kNone && i - before <= kWindow && load64(p + before) == here) {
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
  return !block.empty() && evenlySpread(block) &&
         repeatedBytes(dictionary, block) * 100 < block.size();
}

}  // namespace zpa

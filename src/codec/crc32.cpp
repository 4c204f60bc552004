#include "codec/crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zpa {

namespace {

uint32_t zlibCrc32(uint32_t crc, const unsigned char* p, size_t n) {
  return static_cast<uint32_t>(::crc32_z(crc, p, n));
}

#if defined(__x86_64__)

#define ZPA_CLMUL __attribute__((target("pclmul,sse4.1")))

ZPA_CLMUL inline __m128i load(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// Multiplies the lane's halves by the two constants in `k` and adds `next`:
// the lane moved 128 bits (or 512, with four lanes) further along.
ZPA_CLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Folds 64-byte blocks four lanes at a time, then to one 128-bit lane, then
// reduces it to 32 bits (Barrett). `crc` is the raw register (not inverted);
// `n` is a multiple of 16 and at least 64.
ZPA_CLMUL uint32_t foldCrc32(uint32_t crc, const unsigned char* p, size_t n) {
  // x^(4*128+32) and x^(4*128-32) mod P, x^(128+32) and x^(128-32), x^64,
  // then P and its Barrett constant, all bit-reflected.
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);

  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
    p += 64;
    n -= 64;
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  while (n >= 16) {
    x1 = fold(x1, k3k4, load(p));
    p += 16;
    n -= 16;
  }

  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x2b = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
  x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5, 0x00), x2b);

  // 64 bits to 32.
  __m128i t = _mm_and_si128(x1, low32);
  t = _mm_clmulepi64_si128(t, poly, 0x10);
  t = _mm_and_si128(t, low32);
  t = _mm_clmulepi64_si128(t, poly, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

const bool kHaveFold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

#undef ZPA_CLMUL
#endif

const Crc32Path kBest =
#if defined(__x86_64__)
    kHaveFold ? Crc32Path::Fold128 :
#endif
              Crc32Path::Table;

}  // namespace

bool Crc32PathAvailable(Crc32Path path) { return path <= kBest; }

uint32_t Crc32Using(Crc32Path path, uint32_t crc, std::string_view data) {
  auto p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
#if defined(__x86_64__)
  if (path != Crc32Path::Table && n >= 64) {
    size_t bulk = n & ~size_t{15};
    crc = ~foldCrc32(~crc, p, bulk);
    p += bulk;
    n -= bulk;
  }
#endif
  return n == 0 ? crc : zlibCrc32(crc, p, n);
}

uint32_t Crc32(uint32_t crc, std::string_view data) { return Crc32Using(kBest, crc, data); }

}  // namespace zpa

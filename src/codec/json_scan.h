// The runs of bytes that JSON text copies as they are, found eight bytes at a
// time: shared by the lexer and the writer, which stop at different bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace zpa::json {

// Whether `c` is printable ASCII (0x20 to 0x7F) and none of `Stops`.
template <char... Stops>
constexpr bool PrintableExcept(unsigned char c) {
  return c >= 0x20 && c < 0x80 && ((c != static_cast<unsigned char>(Stops)) && ...);
}

// The end of the run of bytes that pass PrintableExcept<Stops...>, starting
// at `i`: whole words while none of their bytes ends the run, then byte by
// byte. A word may be stopped early (a borrow can mark a byte that passes);
// the bytes are then judged one by one, so the result is always exact.
template <char... Stops>
size_t PrintableRun(std::string_view text, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  const size_t n = text.size();
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, sizeof w);
    // A high bit marks a byte below 0x20 or one of 0x80 and above...
    uint64_t marks = ((w - kOnes * 0x20) & ~w) | w;
    // ...or one equal to a stop (a zero byte of w ^ stop).
    ((marks |= ((w ^ (kOnes * static_cast<unsigned char>(Stops))) - kOnes) &
               ~(w ^ (kOnes * static_cast<unsigned char>(Stops)))),
     ...);
    if (marks & kHighs) break;
    i += 8;
  }
  while (i < n && PrintableExcept<Stops...>(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

}  // namespace zpa::json

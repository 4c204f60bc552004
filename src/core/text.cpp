/*
 * UTF-8 helpers built on one validator, sequenceLength: decoding, encoding, counting, trimming,
 * case mapping and comparison through utf8proc, display quoting, URL path escaping, and byte sizes
 * in binary units. A byte that starts no valid sequence is treated as a one-byte unit, so no
 * routine fails on bad input; each one keeps such a byte, escapes it or counts it. HumanSize
 * rounds exactly in integers through roundShifted and sizeText, and the SizeStyle decides half-way
 * cases.
 */
#include "core/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zpa {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at text[pos], or 0 when the byte there
// does not begin one (overlong forms, surrogates and values above U+10FFFF
// are invalid).
size_t sequenceLength(std::string_view text, size_t pos) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b = at(pos);
  // Continuation bytes 0x80–0xBF and lead bytes 0xC0, 0xC1 and 0xF5–0xFF fall through to 0; 0xC0
  // and 0xC1 could only begin overlong two-byte forms.
  if (b < 0x80) return 1;
  size_t left = text.size() - pos;
  auto cont = [&](size_t i) { return (at(pos + i) & 0xC0) == 0x80; };
  // `left >= 2` is tested before cont(1), so a sequence cut off at the end returns 0 without
  // reading past the text.
  if (b >= 0xC2 && b <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 3) return 0;
    unsigned char b1 = at(pos + 1);
    // After 0xE0 a second byte below 0xA0 would encode a value under U+0800 (overlong); after 0xED
    // one above 0x9F would land in the surrogates U+D800–U+DFFF.
    if (b == 0xE0 && (b1 < 0xA0 || b1 > 0xBF)) return 0;
    if (b == 0xED && (b1 < 0x80 || b1 > 0x9F)) return 0;
    if (!cont(1) || !cont(2)) return 0;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 4) return 0;
    unsigned char b1 = at(pos + 1);
    // After 0xF0 the second byte must be at least 0x90, or the value is below U+10000; after 0xF4
    // it must be at most 0x8F, or the value is above U+10FFFF.
    if (b == 0xF0 && (b1 < 0x90 || b1 > 0xBF)) return 0;
    if (b == 0xF4 && (b1 < 0x80 || b1 > 0x8F)) return 0;
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    return 4;
  }
  return 0;
}

// A code point is printable when it is a letter, mark, number, punctuation
// or symbol, or the ASCII space.
bool isPrintable(char32_t c) {
  // Space belongs to category Zs, which the switch rejects, so it is let through here; other
  // separators, controls, format characters and unassigned or private-use code points are not
  // printable, and Quote escapes them.
  if (c == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO: return true;
    default: return false;
  }
}

void appendHex(std::string& out, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Writes exactly `digits` digits, most significant first, and drops any higher bits: 0x1F with 4
  // digits gives "001f".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

char32_t lowerRune(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}
char32_t upperRune(char32_t c) {
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

// The representative of a character's simple case-folding class. U+0130 and
// U+0131 fold only to themselves.
char32_t foldRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  if (c == 0x130 || c == 0x131) return c;
  // Lowering the upper case joins variants such as U+017F (long s), which goes through 'S' to 's'.
  // Without the check above, U+0131 would go through 'I' to 'i' and match ASCII i.
  return lowerRune(upperRune(c));
}

}  // namespace

char32_t DecodeRune(std::string_view text, size_t pos, size_t& size) {
  size_t n = sequenceLength(text, pos);
  auto at = [&](size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i]));
  };
  // An invalid byte reports size 1, so callers step over it; they tell it from a real U+FFFD by
  // size 1 with a byte of 0x80 or more, since a valid U+FFFD takes three bytes.
  size = n == 0 ? 1 : n;
  switch (n) {
    case 1: return at(0);
    // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which is é.
    case 2: return ((at(0) & 0x1F) << 6) | (at(1) & 0x3F);
    case 3: return ((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
    case 4:
      return ((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) |
             (at(3) & 0x3F);
    default: return kReplacement;
  }
}

void AppendRune(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so they are written as U+FFFD and the
  // output stays valid.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool ValidUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = sequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t CharCount(std::string_view text) {
  size_t count = 0;
  // Each invalid byte counts as one character, so "a\xFFb" counts 3.
  for (size_t i = 0; i < text.size(); ++count) {
    size_t n = sequenceLength(text, i);
    i += n == 0 ? 1 : n;
  }
  return count;
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view text) {
  // `begin` starts at size() to mean that no non-space rune has been seen; `end` follows the end
  // of the last one.
  size_t begin = text.size(), end = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n;
    char32_t c = DecodeRune(text, i, n);
    // An invalid byte counts as content and is never trimmed.
    bool invalid = n == 1 && static_cast<unsigned char>(text[i]) >= 0x80;
    if (invalid || !IsUnicodeSpace(c)) {
      if (begin == text.size()) begin = i;
      end = i + n;
    }
    i += n;
  }
  // When the text is all space or empty, the result is an empty view at the text's end, still
  // pointing into it.
  if (begin == text.size()) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n;
    char32_t c = DecodeRune(text, i, n);
    // Invalid bytes pass through unchanged, so bad input stays bad in the same places.
    if (n == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
      out += text[i];  // invalid byte, kept as it is
    } else if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
    } else {
      // Simple lowercasing can change the byte length: U+0130 (two bytes) lowers to ASCII 'i'.
      AppendRune(out, lowerRune(c));
    }
    i += n;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t n, m;
    char32_t ca = DecodeRune(a, i, n);
    char32_t cb = DecodeRune(b, j, m);
    bool badA = n == 1 && static_cast<unsigned char>(a[i]) >= 0x80;
    bool badB = m == 1 && static_cast<unsigned char>(b[j]) >= 0x80;
    // An invalid byte matches only the identical invalid byte at the same step, never a valid
    // rune, not even U+FFFD.
    if (badA || badB) {
      if (!(badA && badB && a[i] == b[j])) return false;
    } else if (ca != cb && foldRune(ca) != foldRune(cb)) {
      return false;
    }
    i += n;
    j += m;
  }
  // Both sides must run out together, so "ab" against "abc" is false.
  return i == a.size() && j == b.size();
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    size_t n;
    char32_t c = DecodeRune(text, i, n);
    unsigned char byte = static_cast<unsigned char>(text[i]);
    // Invalid bytes appear as \x and two hex digits, for example 0xFF as \xff.
    if (n == 1 && byte >= 0x80) {
      out += "\\x";
      appendHex(out, byte, 2);
      i += 1;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // The other C0 controls and DEL use the same two-digit form: 0x1B becomes \x1b.
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          appendHex(out, c, 2);
        } else if (c < 0x80 || isPrintable(c)) {
          out.append(text.substr(i, n));
        } else if (c < 0x10000) {
          out += "\\u";
          appendHex(out, c, 4);
        } else {
          out += "\\U";
          appendHex(out, c, 8);
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

bool HasPrefix(std::string_view text, std::string_view prefix) {
  // substr clamps, so a prefix longer than the text cannot match, and an empty prefix always does.
  return text.substr(0, prefix.size()) == prefix;
}

bool HasSuffix(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would otherwise wrap around.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string EncodeURLPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // These are the URI unreserved characters plus '/', so separators survive; every other byte,
    // including each byte of a multi-byte rune, becomes %XX in upper-case hex: space gives %20 and
    // é gives %C3%A9.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

// `value` / 2^bits rounded to a whole number, exactly; half-way goes as
// `style` says.
uint64_t roundShifted(uint64_t value, int bits, const SizeStyle& style) {
  if (bits == 0) return value;
  // The value is below 2^64, which is at most half of 2^bits, so it rounds down to 0.
  if (bits > 64) return 0;  // below half of 2^bits
  // Shifting a 64-bit value by 64 is undefined, so bits == 64 is handled on its own: the whole
  // part is 0 and all of the value is rest.
  const uint64_t whole = bits == 64 ? 0 : value >> bits;
  const uint64_t rest = bits == 64 ? value : value & ((uint64_t{1} << bits) - 1);
  const uint64_t half = uint64_t{1} << (bits - 1);
  // Value 6 with bits 2 gives whole 1, rest 2 and half 2, a tie; 1 is odd, so it rounds to 2.
  // Value 10 ties at whole 2 and stays 2 under HalfToEven, but becomes 3 without it.
  const bool up = rest > half || (rest == half && (!style.HalfToEven || whole % 2 == 1));
  return whole + (up ? 1 : 0);
}

// The size of `amount` / 2^fraction bytes: a whole count when `fraction` is
// 0, else an amount below 2^53 with `fraction` (at most 53) bits after the
// point. Nothing here overflows: the rest below a unit, times 10, stays
// below 2^64.
std::string sizeText(uint64_t amount, int fraction, const SizeStyle& style) {
  // Below 1024 the count is printed whole, with One as the suffix for exactly 1 and Many
  // otherwise.
  const uint64_t bytes = roundShifted(amount, fraction, style);
  if (bytes < 1024) return std::to_string(bytes) + std::string(bytes == 1 ? style.One : style.Many);
  static constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // LargestUnit is clamped to 1..6 so the loop ends at EiB at the latest.
  const int largest = std::clamp(style.LargestUnit, 1, static_cast<int>(std::size(kUnits)));
  for (int unit = 1;; ++unit) {
    const int bits = 10 * unit + fraction;  // the unit, in steps of the amount
    const uint64_t whole = bits >= 64 ? 0 : amount >> bits;
    const uint64_t rest = bits >= 64 ? amount : amount & ((uint64_t{1} << bits) - 1);
    // tenths is the amount in this unit times ten, rounded: 1536 bytes at unit 1 gives whole 1 and
    // rest 512; 5120 >> 10 is exactly 5, so tenths is 15 and the text is "1.5 KiB".
    const uint64_t tenths = whole * 10 + roundShifted(rest * 10, bits, style);
    // 1023.96 KiB rounds to 1024.0 KiB: that is 1.0 MiB.
    if (tenths < 10240 || unit == largest) {
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " +
             std::string(kUnits[unit - 1]);
    }
  }
}

}  // namespace

std::string HumanSize(int64_t bytes, const SizeStyle& style) {
  // Negative counts are printed as they are, with Many and no unit scaling.
  if (bytes < 0) return std::to_string(bytes) + std::string(style.Many);
  return sizeText(static_cast<uint64_t>(bytes), 0, style);
}

std::string HumanSize(double bytes, const SizeStyle& style) {
  // The negated test also sends NaN here, and anything under half a byte rounds to 0.
  if (!(bytes >= 0.5)) return sizeText(0, 0, style);
  // 2^64 and above, infinity included, are clamped to UINT64_MAX.
  if (bytes >= 0x1p64) return sizeText(UINT64_MAX, 0, style);
  // bytes = mantissa × 2^exponent, mantissa in [0.5, 1): a 53-bit whole
  // number times 2^(exponent - 53), exponent from 0 to 64.
  int exponent = 0;
  const double mantissa = std::frexp(bytes, &exponent);
  // The mantissa is in [0.5, 1), so times 2^53 it is an exact integer in [2^52, 2^53).
  const auto digits = static_cast<uint64_t>(std::ldexp(mantissa, 53));
  // From exponent 53 up the double is a whole number: 2^60 gives mantissa 0.5 and exponent 61, so
  // 2^52 shifted left by 8.
  if (exponent >= 53) return sizeText(digits << (exponent - 53), 0, style);
  // For example, 1.5 gives mantissa 0.75 and exponent 1, so a 52-bit fraction, which rounds to 2
  // under either style because whole 1 is odd.
  return sizeText(digits, 53 - exponent, style);
}

}  // namespace zpa

// UTF-8 text helpers: validity, character counts, trimming of Unicode white
// space, Unicode lower-casing and the double-quoted form used in messages;
// a path percent-encoded for a URL and a size written for people.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zpa {

// True when the whole text is valid UTF-8 (no surrogates, no overlongs).
bool ValidUTF8(std::string_view text);

// Number of code points; a byte that does not begin a valid UTF-8 sequence
// counts as one character.
size_t CharCount(std::string_view text);

// Removes leading and trailing characters with the Unicode White_Space
// property (space, \t, \n, \v, \f, \r, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpace(std::string_view text);

// True when the code point has the White_Space property listed above.
bool IsUnicodeSpace(char32_t c);

// Maps every character to its Unicode lower case; invalid bytes stay as they are.
std::string ToLower(std::string_view text);

// True when a and b are equal under Unicode simple case folding (the rule by
// which JSON keys match record keys "without regard to letter case").
bool EqualFold(std::string_view a, std::string_view b);

// The %q form: the text in double quotes, with \" and \\, the escapes \a \b
// \f \n \r \t \v, \xNN for other bytes below 0x20, 0x7f and invalid bytes,
// \uNNNN or \UNNNNNNNN for non-printable code points; printable characters,
// non-ASCII letters included, as they are.
std::string Quote(std::string_view text);

// Decodes one UTF-8 sequence at text[pos]. Returns the code point and sets
// `size` to its length; an invalid byte yields U+FFFD with size 1.
char32_t DecodeRune(std::string_view text, size_t pos, size_t& size);

// Appends the UTF-8 encoding of `c`.
void AppendRune(std::string& out, char32_t c);

bool HasPrefix(std::string_view text, std::string_view prefix);
bool HasSuffix(std::string_view text, std::string_view suffix);

// A slash-separated path for a URL: every byte but the unreserved ones
// (letters, digits, - . _ ~) and the slashes percent-encoded in upper-case
// hexadecimal ("a b/c?" becomes "a%20b/c%3F").
std::string EncodeURLPath(std::string_view path);

// How HumanSize writes a size: what follows a count of bytes below 1 KiB,
// the largest unit, and where an amount half-way between two tenths goes.
struct SizeStyle {
  std::string_view One;   // after a count of 1
  std::string_view Many;  // after any other count
  int LargestUnit;        // 1 KiB, 2 MiB, 3 GiB, 4 TiB, 5 PiB, 6 EiB: it holds all above
  bool HalfToEven;        // to the even tenth (as printf's %.1f does), else up
};
// "1 byte", "1023 bytes", "1.4 KiB", ... "8.0 EiB"; half-way goes up.
inline constexpr SizeStyle kSizeInWords{" byte", " bytes", 6, false};
// "1 B", "1023 B", "1.4 KiB", ... "3072.0 TiB"; half-way goes to the even tenth.
inline constexpr SizeStyle kSizeInSymbols{" B", " B", 4, true};

// A size for people: below 1 KiB the count of bytes, else binary units with
// one decimal ("2.0 MiB"), rounded to nearest. What rounds to 1024 of a unit
// is written in the next one: "1.0 MiB", never "1024.0 KiB" (nor "1024 B"),
// up to the style's largest unit. A negative count is written as it is.
std::string HumanSize(int64_t bytes, const SizeStyle& style);
// The same for an amount that need not be whole, such as bytes per second,
// rounded as exactly, from 0 to 2^64: less than half a byte (or not a
// number) is 0 bytes, more than 2^64 is written as 2^64.
std::string HumanSize(double bytes, const SizeStyle& style);

}  // namespace zpa

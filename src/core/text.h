// UTF-8 text helpers: validity, character counts, trimming of Unicode white
// space, Unicode lower-casing and the double-quoted form used in messages.
#pragma once

#include <cstddef>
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

}  // namespace zpa

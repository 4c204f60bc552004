/*
 * Unit tests of the UTF-8 text helpers: validity and character counts, trimming of white space,
 * lower-casing and case-insensitive comparison, quoting for messages, and decoding and encoding of
 * single runes. Most tests run a table of input and expected output, and pass the quoted input to
 * the failure message so that bad bytes in it stay readable.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace zpa {
namespace {

// The count column shows how bad input is counted: each byte that does not begin a complete, valid
// sequence counts as one character. So "a\xFFz" counts 3, and a sequence that is cut short counts
// 2, one for each of its bytes.
TEST(TextTest, ValidAndCount) {
  struct Case {
    std::string text;
    bool valid;
    size_t count;
  };
  const Case cases[] = {
      {"", true, 0},
      {"abc", true, 3},
      {"日本語", true, 3},
      {"\xF0\x9F\x98\x80", true, 1},           // U+1F600
      {"a\xFFz", false, 3},                    // a stray byte counts as one
      {"\xE6\x97", false, 2},                  // cut-short sequence: one per byte
      {"\xC0\xAF", false, 2},                  // overlong
      {"\xED\xA0\x80", false, 3},              // surrogate U+D800
      {"\xF4\x90\x80\x80", false, 4},          // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidUTF8(c.text), c.valid) << Quote(c.text);
    EXPECT_EQ(CharCount(c.text), c.count) << Quote(c.text);
  }
  // Each byte of the cut-short sequence becomes its own U+FFFD, so the number of replacements
  // matches the count of 2 in the table above.
  EXPECT_EQ(ToValidUTF8("a\xE6\x97z"), "a\uFFFD\uFFFDz");
}

// Trimming follows Unicode white space, not just ASCII, at both ends only. Characters that merely
// look blank stay, and an invalid byte stays while the spaces around it go.
TEST(TextTest, TrimSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b \t\n", "a b"},
      {"\v\f\r x", "x"},
      {"\u00A0\u1680\u2000x\u200A\u2028\u2029\u202F\u205F\u3000\u0085", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},   // zero width space is not White_Space
      {"\uFEFFx", "\uFEFFx"},
      {" \xFF ", "\xFF"},
      {" \u3000 ", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << Quote(in);
}

TEST(TextTest, ToLowerAndEqualFold) {
  EXPECT_EQ(ToLower("NATIVE"), "native");
  // Lower-casing reaches beyond ASCII: Latin letters with umlauts, Greek and Cyrillic all change.
  EXPECT_EQ(ToLower("ÄÖÜ ΣΑΣ АБВ"), "äöü σασ абв");
  // A byte that is not valid UTF-8 passes through unchanged while the letters around it are
  // lowered.
  EXPECT_EQ(ToLower("A\xFF" "B"), "a\xFF" "b");

  struct Case {
    std::string a, b;
    bool equal;
  };
  // Equal only where each character folds one-to-one; a fold to two letters, or the dotted capital
  // I, does not match. Invalid bytes compare only as the same bytes.
  const Case cases[] = {
      {"id", "ID", true},
      {"preferredPort", "PREFERREDPORT", true},
      {"Straße", "STRASSE", false},  // simple folding only
      {"\u212A", "k", true},         // Kelvin sign
      {"ſ", "S", true},              // long s
      {"σ", "ς", true},
      {"İd", "id", false},
      {"id", "idx", false},
      {"a\xFF", "A\xFF", true},
      {"a\xFF", "a\xFE", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(TextTest, Quote) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ ok", R"("say \"hi\" \\ ok")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {std::string("a\0b", 3), R"("a\x00b")"},
      {"日本語 é", "\"日本語 é\""},
      {"\u200B\u00A0\u2028", R"("\u200b\u00a0\u2028")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U0001F600", "\"\U0001F600\""},
      {"a\xFF\xE6\x97", R"("a\xff\xe6\x97")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want);
}

TEST(TextTest, DecodeAndAppendRune) {
  size_t n = 0;
  // n returns the byte length of the rune, here 2, so a caller walking a string moves on by n.
  EXPECT_EQ(DecodeRune("é", 0, n), U'é');
  EXPECT_EQ(n, 2u);
  // An invalid byte decodes to U+FFFD with n = 1, so a walk moves past just that one byte.
  EXPECT_EQ(DecodeRune("\xFF", 0, n), 0xFFFDu);
  EXPECT_EQ(n, 1u);
  std::string out;
  AppendRune(out, U'€');
  // A surrogate has no UTF-8 form, so U+FFFD is written in its place.
  AppendRune(out, 0xD800);  // not encodable
  EXPECT_EQ(out, "€\uFFFD");
  EXPECT_TRUE(HasPrefix("manifest.json", "manifest"));
  // A suffix longer than the string never matches.
  EXPECT_FALSE(HasSuffix("a", "ab"));
}

}  // namespace
}  // namespace zpa

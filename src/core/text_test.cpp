#include "core/text.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace zpa {
namespace {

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
}

// An independent reading of UTF-8 by its definition: the lead byte's high
// bits give the length, every further byte is 10xxxxxx, and the value must
// need exactly that length and be a Unicode scalar value. Returns the
// sequence's length at s[i], 0 when no valid sequence begins there.
size_t referenceSequence(std::string_view s, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  const size_t len = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
  if (len == 0 || i + len > s.size()) return 0;
  uint32_t value = len == 1 ? lead : lead & (0x7Fu >> len);
  for (size_t k = 1; k < len; ++k) {
    const unsigned char next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[len] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return len;
}

// Validity and character count of `text`, checked against the reference:
// each byte that begins no valid sequence is one character.
void expectAsReference(const std::string& text) {
  bool valid = true;
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    const size_t len = referenceSequence(text, i);
    valid = valid && len > 0;
    i += len > 0 ? len : 1;
  }
  EXPECT_EQ(ValidUTF8(text), valid) << Quote(text);
  EXPECT_EQ(CharCount(text), count) << Quote(text);
}

TEST(TextTest, UTF8AgreesWithAReferenceDecoder) {
  const char* named[] = {
      "\xE0\x80\x80",          // overlong three-byte NUL
      "\xE0\x9F\xBF",          // overlong: U+07FF in three bytes
      "\xE0\xA0\x80",          // U+0800, the first three-byte value
      "\xC2",                  // lead byte without its continuation
      "\xC2"
      "a",              // lead byte followed by ASCII
      "\xE6\x97",              // three-byte sequence cut short
      "\xF0\x9F\x98",          // four-byte sequence cut short
      "\xF0\x9F",
      "\xF0",
      "\xF0\x9F\x98\x41",      // badly continued in its last byte
      "\xF0\x9F\x41\x80",      // ... in its third
      "\xF0\x8F\xBF\xBF",      // overlong four-byte U+FFFF
      "\xF0\x90\x80\x80",      // U+10000
      "\xF4\x8F\xBF\xBF",      // U+10FFFF
      "\xF4\x90\x80\x80",      // above U+10FFFF
      "\xF5\x80\x80\x80",      // lead byte never used
      "\xED\x9F\xBF",          // U+D7FF, below the surrogates
      "\xED\xA0\x80",          // surrogate
      "\xEE\x80\x80",          // U+E000, above them
      "\x80",
      "\xBF",
      "\xC0\x80",
      "\xC1\xBF",
      "\xFE",
      "\xFF",
      "a\xF0\x9F\x98\x80z\xE6\x97\xA5",
  };
  for (const char* text : named) expectAsReference(text);
  // Every pair of bytes, and the three- and four-byte leads with the
  // continuation bytes at and around the edges of their ranges.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) expectAsReference({static_cast<char>(a), static_cast<char>(b)});
  }
  const unsigned char leads[] = {0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF,
                                 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7};
  const unsigned char nexts[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
  for (unsigned char lead : leads) {
    for (unsigned char b : nexts) {
      for (unsigned char c : nexts) {
        std::string three = {static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c)};
        expectAsReference(three);
        for (unsigned char d : nexts) expectAsReference(three + static_cast<char>(d));
      }
    }
  }
}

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
  EXPECT_EQ(ToLower("ÄÖÜ ΣΑΣ АБВ"), "äöü σασ абв");
  EXPECT_EQ(ToLower("A\xFF"
                    "B"),
            "a\xFF"
            "b");

  struct Case {
    std::string a, b;
    bool equal;
  };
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
  EXPECT_EQ(DecodeRune("é", 0, n), U'é');
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(DecodeRune("\xFF", 0, n), 0xFFFDu);
  EXPECT_EQ(n, 1u);
  std::string out;
  AppendRune(out, U'€');
  AppendRune(out, 0xD800);  // not encodable
  EXPECT_EQ(out, "€\uFFFD");
  EXPECT_TRUE(HasPrefix("manifest.json", "manifest"));
  EXPECT_FALSE(HasSuffix("a", "ab"));
}

TEST(TextTest, EncodeURLPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"packages/com.example.notes-1.2.0.zpa", "packages/com.example.notes-1.2.0.zpa"},
      {"AZaz09-._~/", "AZaz09-._~/"},
      {"a b/c?d#e%f", "a%20b/c%3Fd%23e%25f"},
      {"+&=;:@!$'()*,[]", "%2B%26%3D%3B%3A%40%21%24%27%28%29%2A%2C%5B%5D"},
      {"\\\"<>", "%5C%22%3C%3E"},
      {std::string("\0\x1f\x7f", 3), "%00%1F%7F"},
      {"\xc3\xa9\xff", "%C3%A9%FF"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(EncodeURLPath(in), want) << in;
}

// Whole sizes in both styles; the symbols are checked for the amount as a
// double too, as the progress line passes it. Half-way amounts (odd
// multiples of 256 bytes in KiB) go up in words and to the even tenth in
// symbols. Nothing shows 1024 of a unit but the largest.
TEST(TextTest, HumanSizeOfWholeBytes) {
  const struct {
    int64_t bytes;
    std::string_view words, symbols;
  } cases[] = {
      {0, "0 bytes", "0 B"},
      {1, "1 byte", "1 B"},
      {2, "2 bytes", "2 B"},
      {1023, "1023 bytes", "1023 B"},
      {1024, "1.0 KiB", "1.0 KiB"},
      {1126, "1.1 KiB", "1.1 KiB"},
      {1280, "1.3 KiB", "1.2 KiB"},
      {1413, "1.4 KiB", "1.4 KiB"},
      {1535, "1.5 KiB", "1.5 KiB"},
      {1536, "1.5 KiB", "1.5 KiB"},
      {1792, "1.8 KiB", "1.8 KiB"},
      {1048063, "1023.5 KiB", "1023.5 KiB"},
      {1048064, "1023.5 KiB", "1023.5 KiB"},
      {1048524, "1023.9 KiB", "1023.9 KiB"},
      {1048525, "1.0 MiB", "1.0 MiB"},
      {1048575, "1.0 MiB", "1.0 MiB"},
      {1048576, "1.0 MiB", "1.0 MiB"},
      {5 * 1048576 + 1, "5.0 MiB", "5.0 MiB"},
      {1073689395, "1023.9 MiB", "1023.9 MiB"},
      {1073741823, "1.0 GiB", "1.0 GiB"},
      {int64_t{3} << 30, "3.0 GiB", "3.0 GiB"},
      {(int64_t{1} << 40) - 1, "1.0 TiB", "1.0 TiB"},
      {(int64_t{1} << 50) - 1, "1.0 PiB", "1024.0 TiB"},
      {int64_t{3} << 50, "3.0 PiB", "3072.0 TiB"},
      {std::numeric_limits<int64_t>::max(), "8.0 EiB", "8388608.0 TiB"},
      {-5, "-5 bytes", "-5 B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HumanSize(c.bytes, kSizeInWords), c.words) << c.bytes;
    EXPECT_EQ(HumanSize(c.bytes, kSizeInSymbols), c.symbols) << c.bytes;
    if (c.bytes >= 0) {
      EXPECT_EQ(HumanSize(static_cast<double>(c.bytes), kSizeInSymbols), c.symbols) << c.bytes;
    }
  }
}

// Amounts that are not whole, such as rates, are rounded as exactly: the
// tenth they lie nearest to, whatever their binary fraction.
TEST(TextTest, HumanSizeOfAnAmount) {
  const struct {
    double bytes;
    std::string_view words, symbols;
  } cases[] = {
      {0.49, "0 bytes", "0 B"},
      {0.5, "1 byte", "0 B"},
      {1.5, "2 bytes", "2 B"},
      {2.5, "3 bytes", "2 B"},
      {1023.49, "1023 bytes", "1023 B"},
      {1023.5, "1.0 KiB", "1.0 KiB"},
      {1177.61, "1.2 KiB", "1.2 KiB"},  // just above 1.15 KiB
      {1177.59, "1.1 KiB", "1.1 KiB"},  // just below it
      {1048524.79, "1023.9 KiB", "1023.9 KiB"},
      {1048524.81, "1.0 MiB", "1.0 MiB"},  // just above 1023.95 KiB
      {12582912 / 1.1, "10.9 MiB", "10.9 MiB"},
      {-3, "0 bytes", "0 B"},
      {std::numeric_limits<double>::quiet_NaN(), "0 bytes", "0 B"},
      {1e300, "16.0 EiB", "16777216.0 TiB"},  // held at 2^64
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HumanSize(c.bytes, kSizeInWords), c.words) << c.bytes;
    EXPECT_EQ(HumanSize(c.bytes, kSizeInSymbols), c.symbols) << c.bytes;
  }
}

}  // namespace
}  // namespace zpa

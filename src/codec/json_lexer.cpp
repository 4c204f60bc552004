// The JSON lexer and the words of its syntax errors.
#include "codec/json_lexer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codec/json_scan.h"
#include "core/gcc_warnings.h"
#include "core/text.h"

namespace zpa::json {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escape \uXXXX at text[pos] (pos at the backslash), or -1.
int escapedUnit(std::string_view text, size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  int value = 0;
  for (size_t i = pos + 2; i < pos + 6; ++i) {
    int h = hexValue(text[i]);
    if (h < 0) return -1;
    value = value * 16 + h;
  }
  return value;
}

// The end of the run of bytes a string copies as they are (printable ASCII
// other than the quote and the backslash) that starts at `i`.
size_t plainRun(std::string_view text, size_t i) { return PrintableRun<'"', '\\'>(text, i); }

}  // namespace

bool Lexer::AtEnd() {
  while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  return pos_ == text_.size();
}

Token Lexer::Next() {
  while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  start_ = pos_;
  if (release_ && start_ >= nextRelease_) {
    constexpr size_t kReleaseStep = 1 << 20;
    release_(start_);
    nextRelease_ = start_ + kReleaseStep;
  }
  if (pos_ == text_.size()) return Token::End;
  switch (text_[pos_]) {
    case '[': ++pos_; return Token::BeginArray;
    case ']': ++pos_; return Token::EndArray;
    case '{': ++pos_; return Token::BeginObject;
    case '}': ++pos_; return Token::EndObject;
    case ':': ++pos_; return Token::Colon;
    case ',': ++pos_; return Token::Comma;
    case '"': return lexString();
    case 't': return lexLiteral("true", Token::True);
    case 'f': return lexLiteral("false", Token::False);
    case 'n': return lexLiteral("null", Token::Null);
    default:
      if (text_[pos_] == '-' || isDigit(text_[pos_])) return lexNumber();
      word_ = {};
      return fail(Fault::Literal, pos_);
  }
}

Token Lexer::fail(Fault fault, size_t at) {
  replaced_ = false;
  single_ = false;
  fault_ = fault;
  faultAt_ = at;
  return Token::Error;
}

Token Lexer::lexLiteral(std::string_view word, Token token) {
  for (size_t i = 0; i < word.size(); ++i) {
    if (pos_ + i >= text_.size() || text_[pos_ + i] != word[i]) {
      word_ = word;
      return fail(Fault::Literal, pos_ + i);
    }
  }
  pos_ += word.size();
  return token;
}

Token Lexer::lexNumber() {
  size_t i = pos_;
  auto digits = [&] {
    while (i < text_.size() && isDigit(text_[i])) ++i;
  };
  if (text_[i] == '-') ++i;
  if (i >= text_.size() || !isDigit(text_[i])) return fail(Fault::Number, i);
  if (text_[i] == '0') ++i;
  else digits();
  if (i < text_.size() && text_[i] == '.') {
    ++i;
    if (i >= text_.size() || !isDigit(text_[i])) return fail(Fault::Number, i);
    digits();
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= text_.size() || !isDigit(text_[i])) return fail(Fault::Number, i);
    digits();
  }
  pos_ = i;
  return Token::Number;
}

// Decodes the string at pos_ (its opening quote) into `text`. One loop over
// the bytes, kept whole (over 60 lines) so that each escape and each invalid
// byte is handled where it is met.
Token Lexer::lexString() {
  text.clear();
  size_t i = pos_ + 1;
  const size_t n = text_.size();
  for (;;) {
    const size_t run = plainRun(text_, i);
    text.append(text_.data() + i, run - i);
    i = run;
    if (i >= n) return fail(Fault::Control, i);
    const unsigned char c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      pos_ = i + 1;
      return Token::String;
    }
    if (c < 0x20) return fail(Fault::Control, i);
    if (c >= 0x80) {
      size_t size;
      char32_t r = DecodeRune(text_, i, size);
      if (r == 0xFFFD && size == 1) text += "\xEF\xBF\xBD";
      else text.append(text_.data() + i, size);
      i += size;
      continue;
    }
    // A backslash.
    if (i + 1 >= n) return fail(Fault::Escape, i + 1);
    const char e = text_[i + 1];
    switch (e) {
      case '"': text += '"'; break;
      case '\\': text += '\\'; break;
      case '/': text += '/'; break;
      case 'b': text += '\b'; break;
      case 'f': text += '\f'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'u': {
        for (size_t k = i + 2; k < i + 6; ++k) {
          if (k >= n || hexValue(text_[k]) < 0) {
            // A byte that is not UTF-8 there reads as the U+FFFD it stands for.
            Token t = fail(Fault::Escape, k);
            replaced_ = true;
            return t;
          }
        }
        const int unit = escapedUnit(text_, i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const int low = escapedUnit(text_, i + 6);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            AppendRune(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            i += 12;
            continue;
          }
        }
        // A lone surrogate stands for no character: it becomes U+FFFD.
        AppendRune(text, static_cast<char32_t>(unit));
        i += 6;
        continue;
      }
      default: {
        // Only the byte after the backslash counts, even when it begins a
        // character of several bytes.
        Token t = fail(Fault::Escape, i + 1);
        single_ = static_cast<unsigned char>(e) >= 0x80;
        return t;
      }
    }
    i += 2;
  }
}

std::string Lexer::location(size_t at) const {
  if (!located_) return "";
  const size_t off = std::min(at, text_.size());
  const size_t line = 1 + static_cast<size_t>(std::count(text_.begin(), text_.begin() + off, '\n'));
  const size_t newline = off == 0 ? std::string_view::npos : text_.rfind('\n', off - 1);
  const size_t lineStart = newline == std::string_view::npos ? 0 : newline + 1;
  return " at line " + std::to_string(line) + ", column " + std::to_string(off - lineStart + 1);
}

// GCC 12 at -O2/-O3 reports -Wrestrict inside libstdc++'s
// std::string::_M_replace, behind operator+(const char*, std::string&&), for
// lengths past max_size() that the function has already refused by throwing:
// a false positive (GCC bug 105329).
ZPA_GCC_IGNORE_BEGIN("-Wrestrict")
std::string Lexer::quoted(size_t at) const {
  if (at >= text_.size()) return "EOF";
  if (text_[at] == '\'') return "'\\''";
  if (text_[at] == '"') return "'\"'";
  size_t n;
  if (DecodeRune(text_, at, n) == 0xFFFD && n == 1 && replaced_) return "'\uFFFD'";
  if (single_) n = 1;
  std::string q = Quote(text_.substr(at, n));
  return "'" + q.substr(1, q.size() - 2) + "'";
}
ZPA_GCC_IGNORE_END

Error Lexer::Failure(std::string_view context) const {
  if (faultAt_ >= text_.size()) return Error("unexpected EOF");
  const std::string head = "invalid character " + quoted(faultAt_);
  const std::string where = location(faultAt_);
  switch (fault_) {
    case Fault::Control: return Error(head + " in string literal" + where);
    case Fault::Escape: return Error(head + " in string escape code" + where);
    case Fault::Number: return Error(head + " in numeric literal" + where);
    case Fault::Literal: break;
  }
  if (word_.empty()) return Error(head + " " + std::string(context) + where);
  const size_t matched = faultAt_ - start_;
  return Error(head + " in literal " + std::string(word_) + " (expecting '" +
               std::string(1, word_[matched]) + "')" + where);
}

Error Lexer::Unexpected(std::string_view context) const {
  if (start_ >= text_.size()) return Error("unexpected EOF");
  return Error("invalid character " + quoted(start_) + " " + std::string(context) +
               location(start_));
}

std::optional<Error> Lexer::RangeError() const {
  std::string_view literal = Literal();
  // Shorter literals without an exponent are below 1e300 and always fit.
  if (literal.size() <= 300 && literal.find_first_of("eE") == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string copy(literal);
  if (std::isfinite(std::strtod(copy.c_str(), nullptr))) return std::nullopt;
  return Error("number " + copy + " is out of range" + location(start_));
}

}  // namespace zpa::json

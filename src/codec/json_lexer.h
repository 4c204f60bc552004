// The JSON lexer and the reader built on it (ReadValue): one pass over a
// contiguous buffer that hands the values of a document to a handler as they
// are read, so that a record can be decoded without building a tree first.
// Its syntax errors have the messages json.h gives for ParseFirst.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zpa::json {

enum class Token : uint8_t {
  BeginArray,
  EndArray,
  BeginObject,
  EndObject,
  Colon,
  Comma,
  True,
  False,
  Null,
  String,
  Number,
  End,
  Error,
};

// Splits a document into tokens, from a given offset on.
class Lexer {
 public:
  // `located`: messages give the line and column within `text`.
  Lexer(std::string_view text, size_t pos, bool located = true)
      : text_(text), pos_(pos), located_(located) {}

  // Skips JSON white space and reads the next token.
  Token Next();
  // Whether only white space is left.
  bool AtEnd();
  // From time to time, tells `release` the offset before which the lexer
  // will read no byte again while the document is well formed (an error's
  // message may still look back).
  void OnProgress(std::function<void(size_t done)> release) { release_ = std::move(release); }
  // Offset just after the last token read.
  size_t Pos() const { return pos_; }
  // A string token's decoded text (invalid UTF-8 and lone escaped surrogates
  // replaced by U+FFFD); the handler may take it.
  std::string& Text() { return text; }
  // A number token's literal, as written.
  std::string_view Literal() const { return text_.substr(start_, pos_ - start_); }

  // The message of a Token::Error, or of a token that was not expected.
  // `context` is one of the phrases of the parser ("looking for beginning of
  // value", "after array element", ...).
  Error Failure(std::string_view context) const;
  Error Unexpected(std::string_view context) const;
  // "number <literal> is out of range" when the last number token does not
  // fit a double.
  std::optional<Error> RangeError() const;

 private:
  enum class Fault { Literal, Control, Escape, Number };
  Token lexString();
  Token lexNumber();
  Token lexLiteral(std::string_view word, Token token);
  Token fail(Fault fault, size_t at);
  // " at line L, column C", or nothing when not located.
  std::string location(size_t at) const;
  // The character at `at` in single quotes, or EOF.
  std::string quoted(size_t at) const;

  std::string_view text_;
  size_t pos_;
  size_t start_ = 0;
  bool located_;
  Fault fault_ = Fault::Literal;
  size_t faultAt_ = 0;
  bool replaced_ = false;  // the faulty byte stands where U+FFFD would
  bool single_ = false;    // the faulty byte is shown alone
  std::string_view word_;  // the literal being read when the fault is in one
  std::string text;
  std::function<void(size_t)> release_;
  size_t nextRelease_ = 0;
};

// Nesting deeper than this many arrays and objects is refused.
inline constexpr int kMaxDepth = 10000;

// Reads one value at the lexer's position and hands it to `h`, which has
// Null(), Bool(bool), Number(std::string_view literal), String(std::string&),
// Key(std::string&), BeginObject(), EndObject(), BeginArray() and EndArray().
// Returns the first syntax error; on success the lexer stands just after the
// value. The grammar lives here so that the handler's calls inline; a parser's
// one loop, so longer than most functions.
template <typename H>
std::optional<Error> ReadValue(Lexer& lex, H& h) {
  enum class Expect : uint8_t {
    Value,
    ArrayFirst,
    ArrayNext,
    ObjectFirst,
    ObjectKey,
    Colon,
    ObjectNext
  };
  static constexpr std::string_view kValue = "looking for beginning of value";
  static constexpr std::string_view kKey = "looking for beginning of object key string";
  std::vector<bool> arrays;  // the open containers, true for an array
  Expect expect = Expect::Value;
  auto close = [&] {
    if (arrays.back()) h.EndArray();
    else h.EndObject();
    arrays.pop_back();
  };
  for (;;) {
    Token t = lex.Next();
    std::string_view context;
    switch (expect) {
      case Expect::Value:
      case Expect::ArrayFirst: context = kValue; break;
      case Expect::ObjectFirst:
      case Expect::ObjectKey: context = kKey; break;
      case Expect::Colon: context = "after object key"; break;
      case Expect::ObjectNext: context = "after object key:value pair"; break;
      case Expect::ArrayNext: context = "after array element"; break;
    }
    if (t == Token::Error) return lex.Failure(context);
    bool closed = false;  // a value ended with this token
    switch (expect) {
      case Expect::ArrayFirst:
        if (t == Token::EndArray) {
          close();
          closed = true;
          break;
        }
        [[fallthrough]];
      case Expect::Value:
        switch (t) {
          case Token::BeginArray:
          case Token::BeginObject:
            if (arrays.size() >= static_cast<size_t>(kMaxDepth)) {
              return Error("exceeds maximum nesting depth of " + std::to_string(kMaxDepth));
            }
            arrays.push_back(t == Token::BeginArray);
            if (t == Token::BeginArray) {
              h.BeginArray();
              expect = Expect::ArrayFirst;
            } else {
              h.BeginObject();
              expect = Expect::ObjectFirst;
            }
            continue;
          case Token::String: h.String(lex.Text()); break;
          case Token::Number:
            if (auto range = lex.RangeError()) return range;
            h.Number(lex.Literal());
            break;
          case Token::True: h.Bool(true); break;
          case Token::False: h.Bool(false); break;
          case Token::Null: h.Null(); break;
          default: return lex.Unexpected(context);
        }
        closed = true;
        break;
      case Expect::ObjectFirst:
        if (t == Token::EndObject) {
          close();
          closed = true;
          break;
        }
        [[fallthrough]];
      case Expect::ObjectKey:
        if (t != Token::String) return lex.Unexpected(context);
        h.Key(lex.Text());
        expect = Expect::Colon;
        continue;
      case Expect::Colon:
        if (t != Token::Colon) return lex.Unexpected(context);
        expect = Expect::Value;
        continue;
      case Expect::ObjectNext:
      case Expect::ArrayNext: {
        const bool array = expect == Expect::ArrayNext;
        if (t == Token::Comma) {
          expect = array ? Expect::Value : Expect::ObjectKey;
          continue;
        }
        if (t != (array ? Token::EndArray : Token::EndObject)) return lex.Unexpected(context);
        close();
        closed = true;
        break;
      }
    }
    if (closed) {
      if (arrays.empty()) return std::nullopt;
      expect = arrays.back() ? Expect::ArrayNext : Expect::ObjectNext;
    }
  }
}

}  // namespace zpa::json

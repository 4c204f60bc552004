// JSON reading and writing. Reading builds one generic, ordered tree that
// keeps duplicate keys (json_lexer.h reads without a tree); typed decoding
// into records is done by the rooms with the helpers below. Writing produces
// the tool's one byte-exact layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/json_lexer.h"
#include "core/error.h"
#include "core/text.h"

namespace zpa::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Value {
  // Declared so that clang does not define it while the member vectors'
  // element types are still incomplete.
  Value() = default;
  Kind kind = Kind::Null;
  bool boolean = false;
  // String: the decoded text (invalid UTF-8 already replaced by U+FFFD).
  // Number: the literal exactly as written in the input.
  std::string text;
  std::vector<Value> items;                              // Array
  std::vector<std::pair<std::string, Value>> members;    // Object, in order, duplicates kept

  bool IsNull() const { return kind == Kind::Null; }
  // Number written without fraction or exponent that fits int64.
  std::optional<int64_t> AsInt64() const;
  // Any number as a double.
  double AsDouble() const;
  // "null", "boolean", "number", "string", "array", "object".
  std::string_view KindName() const;
};

// The value of a number literal written without fraction or exponent that
// fits int64; nothing for any other literal.
std::optional<int64_t> IntegerLiteral(std::string_view literal);

// Parses the first JSON value of `data`. On success `*end` (when given) is the
// offset in `data` just after the value, so `data.substr(*end)` is what
// follows it. Empty or blank input fails with the message "EOF"; input cut
// short inside the value fails with "unexpected EOF"; other syntax errors get
// a short description with the line and column. Invalid UTF-8 inside strings
// becomes U+FFFD (one per bad byte), as does an escaped lone surrogate.
// Nesting deeper than kMaxDepth arrays and objects fails with "exceeds
// maximum nesting depth of 10000".
Result<Value> ParseFirst(std::string_view data, size_t* end = nullptr);

// What follows the first value of a document.
enum class Trailing {
  None,         // only JSON white space follows
  SecondValue,  // a complete second value follows
  Garbage,      // anything else; `error` says why ("unexpected EOF" when cut short)
};
struct TrailingCheck {
  Trailing kind = Trailing::None;
  std::optional<Error> error;
};
// Classifies `rest`, the bytes after the first value (data.substr(end)).
// Its syntax errors carry no line and column, since `rest` does not start the
// document; the second form classifies data.substr(end) and locates them in
// the whole document.
TrailingCheck CheckTrailing(std::string_view rest);
TrailingCheck CheckTrailing(std::string_view data, size_t end);
// Classifies data.substr(start); `located` as for the two forms above.
TrailingCheck ClassifyRest(std::string_view data, size_t start, bool located);

// Typed decoding helpers shared by the record decoders.
//
// DecodeObject walks the members of an object in order and, for each, finds
// the field whose name equals the key exactly, else the first that equals it
// under EqualFold. It calls on(index, value) for a match; a later duplicate
// key is simply decoded again over the earlier one. For a key that matches no
// field it fails with `unknown field "key"` when rejectUnknown is set and
// skips the member otherwise. `v` should be an object: null has no members,
// and any other kind fails with "cannot decode array into object".
template <typename F>
Status DecodeObject(const Value& v, std::initializer_list<std::string_view> fields,
                    bool rejectUnknown, F&& on);
// Index of the field matching `key` (exact, then EqualFold), or -1.
int MatchField(std::string_view key, std::initializer_list<std::string_view> fields);
// The same over a record's table, whose rows have a `key`.
template <typename Row, size_t N>
int MatchKey(std::string_view key, const Row (&table)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i].key == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < N; ++i) {
    if (EqualFold(table[i].key, key)) return static_cast<int>(i);
  }
  return -1;
}

// Type errors read like `cannot decode number into string field "name"`.
Error TypeError(const Value& v, std::string_view want, std::string_view field);

// Decoders for one field: null leaves `out` unchanged. Integers accept only
// numbers written without fraction or exponent that fit int64.
Status DecodeString(const Value& v, std::string_view field, std::string& out);
Status DecodeInt64(const Value& v, std::string_view field, int64_t& out);
Status DecodeBool(const Value& v, std::string_view field, bool& out);
// A list must be an array of strings; a null element becomes "". What a null
// list does depends on the record: Keep leaves `out` as it was, Clear empties it.
enum class NullList { Keep, Clear };
Status DecodeStringList(const Value& v, std::string_view field, std::vector<std::string>& out,
                        NullList onNull = NullList::Keep);

// Writes JSON in the tool's one layout: two spaces per level, one member or
// element per line, ": " between key and value, "{}" and "[]" when empty.
// Strings escape \" \\ \n \r \t \b \f, other controls and < > & as \u00XX,
// U+2028/U+2029 as \u2028/\u2029 and invalid UTF-8 as \ufffd. The caller
// writes members in record order (and table keys in byte order).
class Writer {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t n);
  void Bool(bool b);
  void Null();
  // Key and string, left out when the string is empty.
  void OptionalString(std::string_view key, std::string_view value);
  // Key and array of strings, left out when the list is empty.
  void OptionalStringList(std::string_view key, const std::vector<std::string>& list);
  // The text written so far; no trailing newline.
  const std::string& str() const { return out_; }
  // Forgets the text written so far (once the caller has stored it); the
  // layout goes on where it was.
  void ClearText() { out_.clear(); }

 private:
  void BeforeValue();
  std::string out_;
  struct Level {
    bool array;
    bool empty;
  };
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

// A JSON string literal with the escapes above, quotes included.
std::string QuoteString(std::string_view s);

// ---- implementation of the template ----
template <typename F>
Status DecodeObject(const Value& v, std::initializer_list<std::string_view> fields,
                    bool rejectUnknown, F&& on) {
  if (v.kind != Kind::Object && v.kind != Kind::Null) {
    return Fail("cannot decode " + std::string(v.KindName()) + " into object");
  }
  for (const auto& [key, member] : v.members) {
    int index = MatchField(key, fields);
    if (index < 0) {
      if (rejectUnknown) return Fail("unknown field " + Quote(key));
      continue;
    }
    Status s = on(index, member);
    if (!s) return s;
  }
  return {};
}

}  // namespace zpa::json

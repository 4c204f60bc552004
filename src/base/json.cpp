// Reading JSON: nlohmann/json's lexer feeds a builder that keeps an explicit
// stack, so deep documents cost no native stack; this is the only place that
// library is used.
#include "base/json.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace zpa::json {

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

// The document as the lexer sees it: inside strings every byte that is not
// valid UTF-8 is replaced by U+FFFD and every escaped lone surrogate by
// \ufffd, so that such strings decode instead of failing. Bytes outside
// strings stay as they are (they are syntax errors either way).
struct Input {
  std::string_view source;   // the caller's bytes
  std::string text;          // what the lexer reads
  std::vector<size_t> grown; // offsets in `text` of each U+FFFD that replaced one byte
  bool located = true;       // messages give the line and column

  explicit Input(std::string_view data) : source(data) {
    text.reserve(data.size());
    bool inString = false;
    for (size_t i = 0; i < data.size();) {
      char c = data[i];
      if (!inString) {
        if (c == '"') inString = true;
        text += c;
        ++i;
        continue;
      }
      if (c == '"') {
        inString = false;
        text += c;
        ++i;
      } else if (c == '\\') {
        int unit = escapedUnit(data, i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          int next = escapedUnit(data, i + 6);
          if (next >= 0xDC00 && next <= 0xDFFF) {
            text.append(data.substr(i, 12));
            i += 12;
          } else {
            text += "\\ufffd";
            i += 6;
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          text += "\\ufffd";
          i += 6;
        } else {
          // Copy the backslash and the escaped character (a quote or a
          // backslash must not end or start anything here).
          text.append(data.substr(i, 2));
          i += 2;
        }
      } else if (static_cast<unsigned char>(c) < 0x80) {
        text += c;
        ++i;
      } else {
        size_t n;
        char32_t r = DecodeRune(data, i, n);
        if (r == 0xFFFD && n == 1) {
          grown.push_back(text.size());
          text += "\xEF\xBF\xBD";
        } else {
          text.append(data.substr(i, n));
        }
        i += n;
      }
    }
  }

  // The offset in `source` that corresponds to `pos` in `text`.
  size_t original(size_t pos) const {
    auto before = std::partition_point(grown.begin(), grown.end(),
                                       [&](size_t g) { return g + 3 <= pos; });
    return pos - 2 * static_cast<size_t>(before - grown.begin());
  }

  // " at line L, column C" for an offset in `text`.
  std::string location(size_t pos) const {
    if (!located) return "";
    size_t off = std::min(original(pos), source.size());
    size_t line = 1 + static_cast<size_t>(std::count(source.begin(), source.begin() + off, '\n'));
    size_t newline = off == 0 ? std::string_view::npos : source.rfind('\n', off - 1);
    size_t lineStart = newline == std::string_view::npos ? 0 : newline + 1;
    return " at line " + std::to_string(line) + ", column " + std::to_string(off - lineStart + 1);
  }
};

// Feeds the lexer one byte at a time and remembers how many it took and
// whether it asked for a byte past the end.
struct Tracker {
  const char* begin = nullptr;
  size_t taken = 0;
  bool hitEnd = false;
};

class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* p, Tracker* t) : p_(p), t_(t) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    t_->taken = static_cast<size_t>(p_ - t_->begin);
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
    bool same = a.p_ == b.p_;
    if (same && a.t_) a.t_->hitEnd = true;
    return same;
  }
  friend bool operator!=(const TrackingIterator& a, const TrackingIterator& b) { return !(a == b); }

 private:
  const char* p_ = nullptr;
  Tracker* t_ = nullptr;
};

using NJson = nlohmann::json;

// Builds the Value tree from the lexer's events with an explicit stack.
class Builder : public nlohmann::json_sax<NJson> {
 public:
  explicit Builder(Tracker& tracker) : tracker_(tracker) {}

  bool null() override { return add(Value{}, false); }
  bool boolean(bool b) override {
    Value v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return add(std::move(v), false);
  }
  bool number_integer(number_integer_t n) override {
    // Only a literal with a minus sign arrives here, so 0 was written "-0".
    return addNumber(n == 0 ? std::string("-0") : std::to_string(n));
  }
  bool number_unsigned(number_unsigned_t n) override { return addNumber(std::to_string(n)); }
  bool number_float(number_float_t, const string_t& literal) override { return addNumber(literal); }
  bool string(string_t& s) override {
    Value v;
    v.kind = Kind::String;
    v.text = std::move(s);
    return add(std::move(v), false);
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool key(string_t& k) override {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& ex) override {
    failed_ = true;
    errorPosition_ = position;
    errorToken_ = lastToken;
    errorWhat_ = ex.what();
    errorId_ = ex.id;
    return false;
  }

  bool done() const { return done_; }
  Value& root() { return root_; }
  // Bytes of the input taken by the first value.
  size_t end() const { return end_; }
  bool tooDeep() const { return tooDeep_; }
  bool failed() const { return failed_; }
  size_t errorPosition() const { return errorPosition_; }
  const std::string& errorToken() const { return errorToken_; }
  const std::string& errorWhat() const { return errorWhat_; }
  int errorId() const { return errorId_; }

 private:
  bool addNumber(std::string literal) {
    Value v;
    v.kind = Kind::Number;
    v.text = std::move(literal);
    return add(std::move(v), true);
  }

  bool add(Value v, bool number) {
    if (stack_.empty()) {
      root_ = std::move(v);
      finish(number);
      return true;
    }
    Value& top = stack_.back();
    if (top.kind == Kind::Array) top.items.push_back(std::move(v));
    else top.members.emplace_back(std::move(keys_.back()), std::move(v));
    return true;
  }

  bool open(Kind kind) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      tooDeep_ = true;
      return false;
    }
    Value v;
    v.kind = kind;
    stack_.push_back(std::move(v));
    keys_.emplace_back();
    return true;
  }

  bool close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return add(std::move(v), false);
  }

  // The first value is complete. A number is only known to end when the
  // lexer has read the byte after it, unless the input ended there.
  void finish(bool number) {
    done_ = true;
    end_ = tracker_.taken;
    if (number && !tracker_.hitEnd) --end_;
  }

  Tracker& tracker_;
  std::vector<Value> stack_;
  std::vector<std::string> keys_;
  Value root_;
  bool done_ = false;
  size_t end_ = 0;
  bool tooDeep_ = false;
  bool failed_ = false;
  size_t errorPosition_ = 0;
  std::string errorToken_;
  std::string errorWhat_;
  int errorId_ = 0;
};

// A character in single quotes for a message: '"', '\'', 'x', '\x01', '\u200b'.
std::string quoteChar(std::string_view text, size_t pos) {
  if (pos >= text.size()) return "EOF";
  if (text[pos] == '\'') return "'\\''";
  if (text[pos] == '"') return "'\"'";
  size_t n;
  DecodeRune(text, pos, n);
  std::string q = Quote(text.substr(pos, n));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// What the parser was looking for, from the context named in its message.
std::string contextPhrase(const std::string& what) {
  static constexpr std::string_view kMarker = "while parsing ";
  size_t at = what.find(kMarker);
  std::string context;
  if (at != std::string::npos) {
    size_t start = at + kMarker.size();
    size_t stop = what.find(" - ", start);
    context = what.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
  }
  if (context == "object key") return "looking for beginning of object key string";
  if (context == "object separator") return "after object key";
  if (context == "object") return "after object key:value pair";
  if (context == "array") return "after array element";
  return "looking for beginning of value";
}

// True when the whole text is one JSON number.
bool isNumber(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') ++i;
  else if (!digits()) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// Where the token that ends at `end` (exclusive) begins.
size_t tokenStart(std::string_view text, size_t end) {
  if (end == 0) return 0;
  size_t last = end - 1;
  char c = text[last];
  if (c == '"') {
    // The opening quote is the first one before it that is not escaped.
    for (size_t i = last; i-- > 0;) {
      if (text[i] != '"') continue;
      size_t slashes = 0;
      while (i >= slashes + 1 && text[i - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) return i;
    }
    return last;
  }
  for (std::string_view literal : {"true", "false", "null"}) {
    if (end >= literal.size() && text.substr(end - literal.size(), literal.size()) == literal)
      return end - literal.size();
  }
  if (c >= '0' && c <= '9') {
    // Two numbers may touch ("01" is 0 then 1): the token is the longest
    // valid number that ends here.
    size_t i = last;
    while (i > 0 && std::string_view("0123456789.eE+-").find(text[i - 1]) != std::string_view::npos) --i;
    while (i < last && !isNumber(text.substr(i, end - i))) ++i;
    return i;
  }
  return last;
}

// The message of a failed parse of in.text starting at `start`.
Error syntaxError(const Input& in, size_t start, const Builder& b) {
  const std::string& what = b.errorWhat();
  std::string_view text = in.text;
  if (b.errorId() == 406) {
    size_t end = start + b.errorPosition();
    size_t at = end >= start + b.errorToken().size() ? end - b.errorToken().size() : start;
    return Error("number " + b.errorToken() + " is out of range" + in.location(at));
  }
  // The lexer counts a read at the end of the input like a byte.
  size_t lastRead = start + (b.errorPosition() == 0 ? 0 : b.errorPosition() - 1);
  if (lastRead >= text.size()) return Error("unexpected EOF");
  bool lexerError = what.find("; last read: '") != std::string::npos;
  if (lexerError) {
    std::string ch = quoteChar(text, lastRead);
    std::string loc = in.location(lastRead);
    if (what.find("invalid string: control character") != std::string::npos)
      return Error("invalid character " + ch + " in string literal" + loc);
    if (what.find("invalid string:") != std::string::npos)
      return Error("invalid character " + ch + " in string escape code" + loc);
    if (what.find("invalid number") != std::string::npos)
      return Error("invalid character " + ch + " in numeric literal" + loc);
    if (what.find("invalid literal") != std::string::npos) {
      // Inside a literal when the bytes before it are a proper prefix of one.
      for (std::string_view literal : {"true", "false", "null"}) {
        for (size_t i = 1; i < literal.size(); ++i) {
          if (lastRead >= start + i && text.substr(lastRead - i, i) == literal.substr(0, i)) {
            return Error("invalid character " + ch + " in literal " + std::string(literal) +
                         " (expecting " + quoteChar(literal, i) + ")" + loc);
          }
        }
      }
      return Error("invalid character " + ch + " " + contextPhrase(what) + loc);
    }
    return Error("syntax error" + loc);
  }
  // The parser met a whole token it did not expect.
  size_t end = start + b.errorPosition();
  size_t at = text[lastRead] == '\0' ? lastRead : tokenStart(text, end);
  if (at < start) at = start;
  return Error("invalid character " + quoteChar(text, at) + " " + contextPhrase(what) +
               in.location(at));
}

// Parses the first value of in.text[start:]. On success `end` is the offset
// in in.text just after it.
Result<Value> parseAt(const Input& in, size_t start, size_t& end) {
  std::string_view text = std::string_view(in.text).substr(start);
  size_t first = 0;
  while (first < text.size() && isJSONSpace(text[first])) ++first;
  if (first == text.size()) return Fail("EOF");
  if (static_cast<unsigned char>(text[0]) == 0xEF) {
    // The lexer would skip a byte-order mark here; it is not JSON.
    return Fail("invalid character " + quoteChar(text, 0) + " looking for beginning of value" +
                in.location(start));
  }

  Tracker tracker;
  tracker.begin = text.data();
  Builder builder(tracker);
  TrackingIterator from(text.data(), &tracker), to(text.data() + text.size(), &tracker);
  bool ok = false;
  try {
    ok = NJson::sax_parse(from, to, &builder, NJson::input_format_t::json, /*strict=*/false);
  } catch (const std::exception& e) {
    return Fail(std::string("invalid JSON: ") + e.what());
  }
  if (builder.tooDeep()) {
    return Fail("exceeds maximum nesting depth of " + std::to_string(kMaxDepth));
  }
  if (!ok || !builder.done()) {
    if (builder.failed()) return Fail(syntaxError(in, start, builder));
    return Fail("unexpected EOF");
  }
  end = start + builder.end();
  return std::move(builder.root());
}

TrailingCheck classifyAt(const Input& in, size_t start) {
  size_t i = start;
  while (i < in.text.size() && isJSONSpace(in.text[i])) ++i;
  if (i == in.text.size()) return {};
  size_t end = 0;
  Result<Value> second = parseAt(in, start, end);
  if (second) return {Trailing::SecondValue, std::nullopt};
  return {Trailing::Garbage, second.error()};
}

}  // namespace

Result<Value> ParseFirst(std::string_view data, size_t* end) {
  Input in(data);
  size_t stop = 0;
  Result<Value> v = parseAt(in, 0, stop);
  if (v && end) *end = in.original(stop);
  return v;
}

TrailingCheck CheckTrailing(std::string_view rest) {
  // Lines and columns counted from the start of `rest` would mislead.
  Input in(rest);
  in.located = false;
  return classifyAt(in, 0);
}

TrailingCheck CheckTrailing(std::string_view data, size_t end) {
  Input in(data);
  // `end` is an offset in `data`; find the same place in the lexer's text.
  // The k-th replacement (from 0) stands at in.grown[k], which is byte
  // in.grown[k] - 2k of `data`.
  size_t start = end;
  for (size_t k = 0; k < in.grown.size() && in.grown[k] - 2 * k < end; ++k) start += 2;
  return classifyAt(in, std::min(start, in.text.size()));
}

Result<Document> ParseDocument(std::string_view data) {
  Input in(data);
  size_t stop = 0;
  Result<Value> v = parseAt(in, 0, stop);
  if (!v) return std::unexpected(v.error());
  Document doc;
  doc.value = std::move(*v);
  doc.trailing = classifyAt(in, stop);
  return doc;
}

}  // namespace zpa::json

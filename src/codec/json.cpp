// Reading JSON into the generic tree: the reader's events build it with an
// explicit stack, so deep documents cost no native stack.
#include "codec/json.h"

#include "codec/json_lexer.h"

namespace zpa::json {

namespace {

// Builds the Value tree from the reader's events.
class Builder {
 public:
  void Null() { add(Value{}); }
  void Bool(bool b) {
    Value v;
    v.kind = Kind::Bool;
    v.boolean = b;
    add(std::move(v));
  }
  void Number(std::string_view literal) {
    Value v;
    v.kind = Kind::Number;
    v.text = literal;
    add(std::move(v));
  }
  void String(std::string& s) {
    Value v;
    v.kind = Kind::String;
    v.text = std::move(s);
    add(std::move(v));
  }
  // The key waits in the slot of the innermost open object until add moves it into the member.
  void Key(std::string& k) { keys_.back() = std::move(k); }
  void BeginObject() { open(Kind::Object); }
  void BeginArray() { open(Kind::Array); }
  void EndObject() { close(); }
  void EndArray() { close(); }

  Value& root() { return root_; }

 private:
  // With no container open the value becomes the root; otherwise it joins the innermost container,
  // under the pending key when that is an object.
  void add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Value& top = stack_.back();
    if (top.kind == Kind::Array) top.items.push_back(std::move(v));
    else top.members.emplace_back(std::move(keys_.back()), std::move(v));
  }
  // stack_ and keys_ are pushed and popped together, so keys_.back() always belongs to
  // stack_.back().
  void open(Kind kind) {
    Value v;
    v.kind = kind;
    stack_.push_back(std::move(v));
    keys_.emplace_back();
  }
  // The finished container is taken off the stack before add, so it goes into its parent, or
  // becomes the root when it was outermost; for [1,{"a":2}] the object closes into the array, and
  // the array into root_.
  void close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    add(std::move(v));
  }

  // Containers still being filled, innermost last.
  std::vector<Value> stack_;
  std::vector<std::string> keys_;
  Value root_;
};

// Takes the events of a value that is only checked.
struct Ignore {
  void Null() {}
  void Bool(bool) {}
  void Number(std::string_view) {}
  void String(std::string&) {}
  void Key(std::string&) {}
  void BeginObject() {}
  void BeginArray() {}
  void EndObject() {}
  void EndArray() {}
};

Result<Value> parseAt(std::string_view data, size_t start, size_t* end) {
  Lexer lex(data, start);
  // Only blank input is at the end here, so it fails with "EOF" rather than "unexpected EOF".
  if (lex.AtEnd()) return Fail("EOF");
  Builder builder;
  if (std::optional<Error> e = ReadValue(lex, builder)) return Fail(std::move(*e));
  // `*end` is written only on success.
  if (end) *end = lex.Pos();
  return std::move(builder.root());
}

}  // namespace

// Reads one value into Ignore, so only its syntax is checked; whatever follows that second value
// is not looked at.
TrailingCheck ClassifyRest(std::string_view data, size_t start, bool located) {
  Lexer lex(data, start, located);
  // Only white space follows, so the default check, None, is returned.
  if (lex.AtEnd()) return {};
  Ignore ignore;
  if (std::optional<Error> e = ReadValue(lex, ignore)) return {Trailing::Garbage, std::move(e)};
  return {Trailing::SecondValue, std::nullopt};
}

Result<Value> ParseFirst(std::string_view data, size_t* end) { return parseAt(data, 0, end); }

TrailingCheck CheckTrailing(std::string_view rest) { return ClassifyRest(rest, 0, false); }

TrailingCheck CheckTrailing(std::string_view data, size_t end) {
  return ClassifyRest(data, end, true);
}

}  // namespace zpa::json

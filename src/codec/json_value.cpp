// The generic JSON value and the typed decoders built on it.
#include "codec/json.h"

#include <charconv>
#include <cstdlib>

#include "core/text.h"

namespace zpa::json {

// Any '.', 'e' or 'E' rules the literal out, so "1.0" and "1e3" are not integers even though their
// values are whole. from_chars must also take every byte and fit int64, so "12x" fails and
// "9223372036854775808" fails as out of range.
std::optional<int64_t> IntegerLiteral(std::string_view literal) {
  if (literal.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  int64_t n = 0;
  const char* first = literal.data();
  const char* last = literal.data() + literal.size();
  auto [ptr, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return n;
}

std::optional<int64_t> Value::AsInt64() const {
  if (kind != Kind::Number) return std::nullopt;
  return IntegerLiteral(text);
}

// Non-numbers give 0. Otherwise strtod parses the stored literal text.
double Value::AsDouble() const {
  if (kind != Kind::Number) return 0;
  return std::strtod(text.c_str(), nullptr);
}

std::string_view Value::KindName() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  // Reached only when `kind` holds a value outside the listed enumerators.
  return "null";
}

// Every exact match is tried before any EqualFold match. For example, key "Name" with fields
// {"name", "Name"} returns 1 from the first pass. The result is the position in `fields`, or -1
// when neither pass matches.
int MatchField(std::string_view key, std::initializer_list<std::string_view> fields) {
  int index = 0;
  for (std::string_view f : fields) {
    if (f == key) return index;
    ++index;
  }
  index = 0;
  for (std::string_view f : fields) {
    if (EqualFold(f, key)) return index;
    ++index;
  }
  return -1;
}

Error TypeError(const Value& v, std::string_view want, std::string_view field) {
  return Error("cannot decode " + std::string(v.KindName()) + " into " + std::string(want) +
               " field " + Quote(field));
}

Status DecodeString(const Value& v, std::string_view field, std::string& out) {
  // Null leaves `out` as it was, so a null field decodes like an absent one.
  if (v.kind == Kind::Null) return {};
  if (v.kind != Kind::String) return Fail(TypeError(v, "string", field));
  out = v.text;
  return {};
}

Status DecodeInt64(const Value& v, std::string_view field, int64_t& out) {
  if (v.kind == Kind::Null) return {};
  if (v.kind != Kind::Number) return Fail(TypeError(v, "integer", field));
  std::optional<int64_t> n = v.AsInt64();
  // Only numbers with a fraction or exponent, or outside int64, reach this message. It carries the
  // literal text.
  if (!n) {
    return Fail("cannot decode number " + v.text + " into integer field " + Quote(field));
  }
  out = *n;
  return {};
}

Status DecodeBool(const Value& v, std::string_view field, bool& out) {
  if (v.kind == Kind::Null) return {};
  if (v.kind != Kind::Bool) return Fail(TypeError(v, "boolean", field));
  out = v.boolean;
  return {};
}

Status DecodeStringList(const Value& v, std::string_view field, std::vector<std::string>& out,
                        NullList onNull) {
  if (v.kind == Kind::Null) {
    if (onNull == NullList::Clear) out.clear();
    return {};
  }
  if (v.kind != Kind::Array) return Fail(TypeError(v, "array", field));
  // The items go into a local list, so an element of the wrong kind leaves `out` unchanged.
  std::vector<std::string> list;
  list.reserve(v.items.size());
  for (const Value& item : v.items) {
    // A null element becomes an empty string.
    if (item.kind == Kind::Null) {
      list.emplace_back();
    } else if (item.kind == Kind::String) {
      list.push_back(item.text);
    } else {
      return Fail(TypeError(item, "string", field));
    }
  }
  out = std::move(list);
  return {};
}

}  // namespace zpa::json

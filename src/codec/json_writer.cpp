// The writer of the tool's one JSON layout.
#include "codec/json.h"
#include "codec/json_scan.h"
#include "core/text.h"

namespace zpa::json {

namespace {

// The end of the run of bytes written as they are that starts at `i`.
size_t plainRun(std::string_view s, size_t i) {
  return PrintableRun<'"', '\\', '<', '>', '&'>(s, i);
}

void appendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // Characters written as they are go in runs.
    const size_t run = plainRun(s, i);
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      // Each ASCII byte takes exactly one step, whether escaped or not.
      ++i;
      continue;
    }
    size_t n;
    char32_t r = DecodeRune(s, i, n);
    if (r == 0xFFFD && n == 1) out += "\\ufffd";
    else if (r == 0x2028) out += "\\u2028";
    else if (r == 0x2029) out += "\\u2029";
    else out.append(s.substr(i, n));
    i += n;
  }
  out += '"';
}

}  // namespace

std::string QuoteString(std::string_view s) {
  std::string out;
  appendEscaped(out, s);
  return out;
}

void Writer::BeforeValue() {
  // A value right after a key stays on the key's line, with no comma.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  // The first member gets only a newline and later members get ",\n". Indentation is two spaces
  // per open level, so "\n  " inside one object.
  out_ += level.empty ? "\n" : ",\n";
  level.empty = false;
  out_.append(2 * stack_.size(), ' ');
}

void Writer::BeginObject() {
  BeforeValue();
  out_ += '{';
  stack_.push_back({false, true});
}

void Writer::EndObject() {
  // An empty container closes on its opening line as "{}". Otherwise the brace goes on its own
  // line, indented for the parent level after the pop.
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
  out_ += '}';
}

void Writer::BeginArray() {
  BeforeValue();
  out_ += '[';
  stack_.push_back({true, true});
}

void Writer::EndArray() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
  out_ += ']';
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  appendEscaped(out_, key);
  out_ += ": ";
  // The key takes the separator and indentation. The flag makes the next value call skip both.
  afterKey_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  appendEscaped(out_, s);
}

void Writer::Int(int64_t n) {
  BeforeValue();
  out_ += std::to_string(n);
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}

void Writer::OptionalString(std::string_view key, std::string_view value) {
  // An empty value writes neither key nor value, so empty and absent strings look alike in the
  // output.
  if (value.empty()) return;
  Key(key);
  String(value);
}

void Writer::OptionalStringList(std::string_view key, const std::vector<std::string>& list) {
  // An empty list is left out entirely rather than written as [].
  if (list.empty()) return;
  Key(key);
  BeginArray();
  for (const std::string& item : list) String(item);
  EndArray();
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

}  // namespace zpa::json

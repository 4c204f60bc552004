/*
 * Implements FlagSet. Each declaration records a Flag and writes the default into the caller's
 * variable at once. Parse then walks the arguments in one pass, finds each option by name and
 * writes its value through the stored pointer. Integers go through parseInt, which handles signs,
 * base prefixes, underscores and overflow, and Booleans through parseBool. Every parse error
 * writes its message and the sorted listing to the error stream before it is returned.
 * ParseAnywhere reruns Parse so that positionals are collected rather than ending the options, and
 * moveLeadingPositional puts a leading positional last so that plain Parse still reaches the
 * options.
 */
#include "cli/flags.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/text.h"

namespace zpa {

namespace {

// Says which of the Flag's target pointers is set and how Parse reads the value: Bool takes a
// value only from "=value", while the others also take the next argument.
enum class FlagKind { String, Int, Bool, Strings };

// Why a value was refused; the listing and messages use these words.
constexpr const char* kParseError = "parse error";
constexpr const char* kRangeError = "value out of range";

// Only these twelve spellings are accepted; any other mix of case, such as "tRUE", and the empty
// string give nullopt.
std::optional<bool> parseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False")
    return false;
  return std::nullopt;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Underscores may stand only between digits, or between a base prefix and a
// digit.
bool underscoresOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  // A base prefix counts as a digit, so "0x_1F" passes, and "0_7" passes on its digits alone. Hex
  // letters count as digits only after 0x.
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Parses a 64-bit signed integer: optional sign, then decimal, 0x/0o/0b
// (either case) or a leading 0 for octal; single underscores between digits.
// On failure returns the reason.
const char* parseInt(const std::string& text, int64_t& out) {
  std::string_view s = text;
  if (s.empty()) return kParseError;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return kParseError;
  std::string_view digits = s;
  unsigned base = 10;
  // A leading 0 picks the base. A b, o or x prefix needs at least one character after it, so "0x"
  // alone falls through to octal and fails on 'x'. "017" is octal 15, and "0" is octal with no
  // digits left, giving 0.
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') base = 2, digits = s.substr(2);
    else if (s.size() >= 3 && lower(s[1]) == 'o') base = 8, digits = s.substr(2);
    else if (s.size() >= 3 && lower(s[1]) == 'x') base = 16, digits = s.substr(2);
    else base = 8, digits = s.substr(1);
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Any n at or above cutoff would overflow when multiplied by base. For base 10 the cutoff is
  // 1844674407370955162, and 1844674407370955161 * 10 still fits in 64 bits.
  uint64_t cutoff = kMax / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : digits) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return kParseError;
    }
    if (d >= base) return kParseError;
    if (n >= cutoff) return kRangeError;
    n *= base;
    uint64_t next = n + d;
    if (next < n) return kRangeError;
    n = next;
  }
  // Underscore placement is checked only after every digit is accepted, so a number that overflows
  // reports the range error first.
  if (underscores && !underscoresOK(s)) return kParseError;
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  // The magnitude is checked against 2^63: positive values must stay below it, and negative values
  // may reach it. So "-9223372036854775808" is accepted, and 0 - n wraps to 2^63, which the
  // conversion maps to INT64_MIN.
  if (!negative && n >= kLimit) return kRangeError;
  if (negative && n > kLimit) return kRangeError;
  out = negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return nullptr;
}

}  // namespace

struct FlagSet::Flag {
  std::string name;
  FlagKind kind;
  std::string* text = nullptr;
  int64_t* number = nullptr;
  bool* boolean = nullptr;
  std::string defaultText;  // the default as the listing shows it
  bool defaultIsZero = true;
  std::string help;
  std::vector<std::string>* list = nullptr;
};

FlagSet::FlagSet(std::string name, std::ostream& err) : name_(std::move(name)), err_(err) {}

FlagSet::~FlagSet() {
  for (Flag* f : flags_) delete f;
}

void FlagSet::String(const std::string& name, std::string* target, std::string def,
                     std::string help) {
  *target = def;
  flags_.push_back(new Flag{name, FlagKind::String, target, nullptr, nullptr, def, def.empty(),
                            std::move(help)});
}

void FlagSet::Int(const std::string& name, int64_t* target, int64_t def, std::string help) {
  *target = def;
  flags_.push_back(new Flag{name, FlagKind::Int, nullptr, target, nullptr, std::to_string(def),
                            def == 0, std::move(help)});
}

void FlagSet::Bool(const std::string& name, bool* target, bool def, std::string help) {
  *target = def;
  flags_.push_back(new Flag{name, FlagKind::Bool, nullptr, nullptr, target, def ? "true" : "false",
                            !def, std::move(help)});
}

void FlagSet::Strings(const std::string& name, std::vector<std::string>* target, std::string help) {
  // The target is emptied only here, while Parse only appends, so values pile up across repeated
  // Parse calls on the same set.
  target->clear();
  Flag* flag =
      new Flag{name, FlagKind::Strings, nullptr, nullptr, nullptr, "", true, std::move(help)};
  flag->list = target;
  flags_.push_back(flag);
}

void FlagSet::PrintDefaults() const {
  // Sorts a copy of the pointers, so the listing is alphabetical whatever the declaration order,
  // and flags_ and Parse's first-match lookup stay as they are.
  std::vector<const Flag*> sorted(flags_.begin(), flags_.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    if (f->kind == FlagKind::String || f->kind == FlagKind::Strings) line += " string";
    if (f->kind == FlagKind::Int) line += " int";
    line += "\n    \t";
    // Each newline in the help text starts a new indented line, so help that runs over several
    // lines stays under its option.
    for (char c : f->help) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    if (!f->defaultIsZero) {
      line += " (default ";
      line += f->kind == FlagKind::String ? Quote(f->defaultText) : f->defaultText;
      line += ")";
    }
    err_ << line << "\n";
  }
}

// One pass over the arguments, as the option syntax reads: kept whole (and
// over 60 lines) so that each form of an option sits beside its message.
Status FlagSet::Parse(const std::vector<std::string>& args) {
  auto usage = [&] {
    err_ << "Usage of " << name_ << ":\n";
    PrintDefaults();
  };
  // Every error except help goes through here: the message line, then the listing, then the same
  // text as the returned error.
  auto fail = [&](std::string message) -> Status {
    err_ << message << "\n";
    usage();
    return Fail(std::move(message));
  };

  size_t i = 0;
  std::vector<std::string> left;  // arguments passed over, with anywhere_
  while (i < args.size()) {
    const std::string& arg = args[i];
    // Empty strings and a lone "-" are positional. Without anywhere_, the first positional ends
    // the options, and i stays on it so that it is kept.
    if (arg.size() < 2 || arg[0] != '-') {
      if (!anywhere_) break;
      left.push_back(arg);
      ++i;
      continue;
    }
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    // Refuses a third dash ("---id") or a name that starts with "=" ("-=x", "--=x").
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;

    bool hasValue = false;
    std::string value;
    // Splits at the first "=", so "--id=x=y" gives the value "x=y", and "--id=" gives an empty
    // value that still counts as given.
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }

    auto found =
        std::find_if(flags_.begin(), flags_.end(), [&](const Flag* f) { return f->name == name; });
    if (found == flags_.end()) {
      // Only an undeclared help or h gets here, including "-help=x" once the value is cut off. In
      // that case the listing is written with no message line.
      if (name == "help" || name == "h") {
        usage();
        return Fail("flag: help requested");
      }
      return fail("flag provided but not defined: -" + name);
    }
    Flag& flag = **found;

    if (flag.kind == FlagKind::Bool) {
      std::string text = hasValue ? value : "true";
      std::optional<bool> b = parseBool(text);
      if (!b) {
        if (hasValue) {
          return fail("invalid boolean value " + Quote(value) + " for -" + name + ": " +
                      kParseError);
        }
        return fail("invalid boolean flag " + name + ": " + kParseError);
      }
      *flag.boolean = *b;
      continue;
    }

    // The next argument is taken even if it starts with a dash, so "--id -wizard" sets id to
    // "-wizard". Values assigned before a later error stay assigned.
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return fail("flag needs an argument: -" + name);
    if (flag.kind == FlagKind::String) {
      *flag.text = value;
    } else if (flag.kind == FlagKind::Strings) {
      flag.list->push_back(value);
    } else {
      int64_t n = 0;
      if (const char* reason = parseInt(value, n)) {
        return fail("invalid value " + Quote(value) + " for flag -" + name + ": " + reason);
      }
      *flag.number = n;
    }
  }
  args_ = std::move(left);
  // Passed-over positionals come first, then everything from where the loop stopped, so the order
  // is kept and arguments after "--" are left as they are.
  args_.insert(args_.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

Status FlagSet::ParseAnywhere(const std::vector<std::string>& args) {
  // Reset straight away, so a later Parse on the same set stops at the first positional again.
  anywhere_ = true;
  Status s = Parse(args);
  anywhere_ = false;
  return s;
}

std::vector<std::string> moveLeadingPositional(const std::vector<std::string>& args) {
  if (args.size() < 2 || HasPrefix(args[0], "-")) return args;
  // Only the first argument moves, so {"dir","--id","x"} becomes {"--id","x","dir"} and Parse
  // reads the options before it stops. An empty first argument moves too, but a second positional
  // still stops Parse.
  std::vector<std::string> moved(args.begin() + 1, args.end());
  moved.push_back(args[0]);
  return moved;
}

}  // namespace zpa

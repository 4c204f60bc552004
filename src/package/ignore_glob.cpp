#include "package/ignore_glob.h"

#include <cctype>

#include "core/text.h"

namespace zpa {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// The ASCII character classes a set may name as "[:name:]".
struct namedClass {
  std::string_view name;
  int (*test)(int);
};
const namedClass kClasses[] = {
    {"alnum", [](int c) { return std::isalnum(c); }},
    {"alpha", [](int c) { return std::isalpha(c); }},
    {"blank", [](int c) { return std::isblank(c); }},
    {"cntrl", [](int c) { return std::iscntrl(c); }},
    {"digit", [](int c) { return std::isdigit(c); }},
    {"graph", [](int c) { return std::isgraph(c); }},
    {"lower", [](int c) { return std::islower(c); }},
    {"print", [](int c) { return std::isprint(c); }},
    {"punct", [](int c) { return std::ispunct(c); }},
    {"space", [](int c) { return std::isspace(c); }},
    {"upper", [](int c) { return std::isupper(c); }},
    {"xdigit", [](int c) { return std::isxdigit(c); }},
};

// The length of the character at `at` (1 for a byte that begins no valid
// UTF-8 sequence).
size_t charSize(std::string_view text, size_t at) {
  size_t size = 1;
  (void)DecodeRune(text, at, size);
  return size;
}

std::unexpected<Error> unclosedSet() { return Fail("\"[\" is never closed"); }

}  // namespace

bool IgnoreGlob::charSet::Has(char32_t c) const {
  for (const auto& [low, high] : ranges) {
    if (c >= low && c <= high) return true;
  }
  if (c < 0x80) {
    for (int (*test)(int) : classes) {
      if (test(static_cast<int>(c)) != 0) return true;
    }
  }
  return false;
}

// Reads the set that begins just after the "[" at `at - 1`; returns where
// the pattern goes on after its "]". As in shells, a "]" first in the set
// (after any "!" or "^") is one of its characters, and a "-" first or last
// is itself.
Result<size_t> IgnoreGlob::compileSet(std::string_view pattern, size_t at) {
  charSet set;
  size_t p = at;
  if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
    set.negated = true;
    ++p;
  }
  bool first = true;
  bool havePrevious = false;  // a single character just read, which "-" may extend
  char32_t previous = 0;
  auto readChar = [&](char32_t& c) {
    size_t size = 1;
    c = DecodeRune(pattern, p, size);
    p += size;
  };
  for (;;) {
    if (p >= pattern.size()) return unclosedSet();
    if (pattern[p] == ']' && !first) {
      ++p;
      break;
    }
    first = false;
    if (pattern[p] == '-' && havePrevious && p + 1 < pattern.size() && pattern[p + 1] != ']') {
      ++p;
      if (pattern[p] == '\\' && ++p >= pattern.size()) return unclosedSet();
      char32_t high = 0;
      readChar(high);
      set.ranges.emplace_back(previous, high);
      havePrevious = false;
      continue;
    }
    if (pattern[p] == '[' && p + 1 < pattern.size() && pattern[p + 1] == ':') {
      const size_t close = pattern.find(']', p + 2);
      if (close != std::string_view::npos && pattern[close - 1] == ':' && close >= p + 3) {
        const std::string_view name = pattern.substr(p + 2, close - 1 - (p + 2));
        int (*test)(int) = nullptr;
        for (const namedClass& c : kClasses) {
          if (c.name == name) test = c.test;
        }
        if (test == nullptr) {
          return Fail("unknown character class " + Quote(pattern.substr(p, close + 1 - p)));
        }
        set.classes.push_back(test);
        p = close + 1;
        havePrevious = false;
        continue;
      }
      // No ":]" closes it: the "[" is a character of the set.
    }
    if (pattern[p] == '\\' && ++p >= pattern.size()) return unclosedSet();
    readChar(previous);
    set.ranges.emplace_back(previous, previous);
    havePrevious = true;
  }
  sets_.push_back(std::move(set));
  return p;
}

Result<IgnoreGlob> IgnoreGlob::Compile(std::string_view pattern) {
  IgnoreGlob glob;
  glob.elements_.emplace_back();
  size_t p = 0;
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '/' || (c == '\\' && p + 1 < pattern.size() && pattern[p + 1] == '/')) {
      p += c == '/' ? 1 : 2;
      glob.elements_.emplace_back();
      continue;
    }
    element& current = glob.elements_.back();
    if (c == '*') {
      const size_t start = p;
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p - start >= 2 && current.tokens.empty() && (p == pattern.size() || pattern[p] == '/')) {
        current.anyElements = true;
      } else if (current.tokens.empty() || current.tokens.back().kind != token::Kind::Star) {
        current.tokens.push_back({token::Kind::Star, {}, 0});
      }
      continue;
    }
    if (c == '?') {
      current.tokens.push_back({token::Kind::AnyChar, {}, 0});
      ++p;
      continue;
    }
    if (c == '[') {
      Result<size_t> next = glob.compileSet(pattern, p + 1);
      if (!next) return Fail(next.error());
      current.tokens.push_back({token::Kind::Set, {}, glob.sets_.size() - 1});
      p = *next;
      continue;
    }
    if (c == '\\') {
      if (++p == pattern.size()) return Fail("ends in a lone backslash");
    }
    const size_t size = charSize(pattern, p);
    current.tokens.push_back({token::Kind::Literal, std::string(pattern.substr(p, size)), 0});
    p += size;
  }
  // A "**" last matches one element or more: "a/**" is what is inside a,
  // not a itself.
  if (glob.elements_.back().anyElements) {
    element one;
    one.tokens.push_back({token::Kind::Star, {}, 0});
    glob.elements_.insert(glob.elements_.end() - 1, std::move(one));
  }
  return glob;
}

size_t IgnoreGlob::matchToken(const token& t, std::string_view text, size_t at) const {
  if (at >= text.size()) return 0;
  switch (t.kind) {
    case token::Kind::Literal:
      return text.substr(at, t.literal.size()) == t.literal ? t.literal.size() : 0;
    case token::Kind::AnyChar: return charSize(text, at);
    case token::Kind::Set: {
      size_t size = 1;
      const char32_t c = DecodeRune(text, at, size);
      const charSet& set = sets_[t.set];
      return set.Has(c) != set.negated ? size : 0;
    }
    case token::Kind::Star: break;
  }
  return 0;
}

// Both matchers below take each token (or element) in turn and, at a
// mismatch, go back to the last star and let it take one character (or
// element) more. Only the last star ever needs to grow: what an earlier one
// would take, the last can take as well. So a match costs at most the
// product of the two lengths, whatever the pattern.
bool IgnoreGlob::matchElement(const element& e, std::string_view text) const {
  const std::vector<token>& tokens = e.tokens;
  size_t t = 0;
  size_t at = 0;
  size_t starToken = kNone;
  size_t starAt = 0;
  for (;;) {
    if (t < tokens.size() && tokens[t].kind == token::Kind::Star) {
      starToken = ++t;
      starAt = at;
      continue;
    }
    if (at == text.size()) {
      if (t == tokens.size()) return true;
    } else if (t < tokens.size()) {
      if (const size_t n = matchToken(tokens[t], text, at); n > 0) {
        ++t;
        at += n;
        continue;
      }
    }
    if (starToken == kNone || starAt >= text.size()) return false;
    starAt += charSize(text, starAt);
    at = starAt;
    t = starToken;
  }
}

bool IgnoreGlob::Matches(std::span<const std::string_view> path) const {
  size_t e = 0;
  size_t at = 0;
  size_t starElement = kNone;
  size_t starAt = 0;
  for (;;) {
    if (e < elements_.size() && elements_[e].anyElements) {
      starElement = ++e;
      starAt = at;
      continue;
    }
    if (at == path.size()) {
      if (e == elements_.size()) return true;
    } else if (e < elements_.size() && matchElement(elements_[e], path[at])) {
      ++e;
      ++at;
      continue;
    }
    if (starElement == kNone || starAt >= path.size()) return false;
    ++starAt;
    at = starAt;
    e = starElement;
  }
}

bool IgnoreGlob::Matches(std::string_view path) const { return Matches(SplitPath(path)); }

std::vector<std::string_view> IgnoreGlob::SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

}  // namespace zpa

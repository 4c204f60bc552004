// The glob of one .zpaignore pattern, compiled once and matched against
// package paths: "*", "?" and "[...]" within one path element, "**" across
// elements.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace zpa {

class IgnoreGlob {
 public:
  // Compiles `pattern`, split into path elements at its slashes. A backslash
  // makes the next character literal. "*" matches any characters but "/",
  // "?" one character, "[...]" one character of a set ("[!...]" or "[^...]"
  // one outside it; ranges "a-z" and the ASCII classes "[:alpha:]" and so
  // on). An element that is "**" matches any number of elements: none or
  // more first or in the middle ("**/a", "a/**/b"), one or more last
  // ("a/**"); elsewhere "**" is "*". Fails on a "[" that is never closed, an
  // unknown class, or a backslash with nothing after it. Characters are
  // UTF-8; a byte that begins no valid sequence counts as one character.
  static Result<IgnoreGlob> Compile(std::string_view pattern);

  // Whether the whole of `path` (elements separated by single slashes)
  // matches.
  bool Matches(std::string_view path) const;
  // The same for a path already split into its elements.
  bool Matches(std::span<const std::string_view> path) const;

  // `path` split at its slashes.
  static std::vector<std::string_view> SplitPath(std::string_view path);

 private:
  // One character set of "[...]".
  struct charSet {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive
    std::vector<int (*)(int)> classes;                  // ASCII only
    bool Has(char32_t c) const;
  };
  // What one step of an element matches.
  struct token {
    enum class Kind { Literal, AnyChar, Star, Set } kind = Kind::Literal;
    std::string literal;  // the bytes of one character
    size_t set = 0;       // index into sets_
  };
  // One path element of the pattern, or "**".
  struct element {
    bool anyElements = false;
    std::vector<token> tokens;
  };

  // The number of bytes of `text` at `at` that `t` matches (a Star never
  // comes here), 0 when it does not match.
  size_t matchToken(const token& t, std::string_view text, size_t at) const;
  bool matchElement(const element& e, std::string_view text) const;
  Result<size_t> compileSet(std::string_view pattern, size_t at);

  std::vector<element> elements_;
  std::vector<charSet> sets_;
};

}  // namespace zpa

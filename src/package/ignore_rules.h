// The rules of a source's ignore file (.zpaignore): its lines read into
// patterns, and which pattern decides whether a path stays out of the
// package. The lines follow .gitignore's rules.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "package/ignore_glob.h"

namespace zpa {

// The ignore file's name in the source directory; it is never packaged.
inline constexpr std::string_view kIgnoreFileName = ".zpaignore";
// Its limits: bytes, and lines of any kind.
inline constexpr int64_t maxIgnoreFileSize = 65536;
inline constexpr int maxIgnoreFileLines = 1000;

// One pattern line.
struct IgnoreRule {
  int Line = 0;            // from 1
  std::string Text;        // the line as written, less the trailing spaces dropped
  bool Negated = false;    // "!": keeps what it matches
  bool DirectoryOnly = false;  // ends in "/": matches directories only
  bool Anchored = false;   // has a slash before its end: matched against the
                           // whole path, else against the last element
  IgnoreGlob Glob;
};

class IgnoreRules {
 public:
  // Reads the text of an ignore file: one pattern a line (LF or CRLF),
  // blank lines and lines starting with "#" skipped ("\#" for a pattern
  // starting with "#"), trailing spaces dropped unless escaped ("\ "), a
  // leading "!" negates ("\!" for a pattern starting with "!"). Fails on
  // more than maxIgnoreFileLines lines, or on the first pattern that does not
  // compile, naming its line: `.zpaignore line 4 ("[abc"): "[" is never closed`.
  static Result<IgnoreRules> Parse(std::string_view text);

  bool Empty() const { return rules_.empty(); }
  const std::vector<IgnoreRule>& Rules() const { return rules_; }

  // The last rule that matches the path itself, or nullptr. `path` is a
  // package path; `isDir` says whether it names a directory. The path's
  // parent directories are not looked at: a walk that never enters a
  // directory left out has already decided them.
  const IgnoreRule* Decide(std::string_view path, bool isDir) const;
  // Whether a walk leaves the path out: its deciding rule does not negate.
  bool Ignores(std::string_view path, bool isDir) const;
  // The rule that leaves `path` out once its parent directories are looked
  // at too (nothing below a directory left out can be taken back in), or
  // nullptr when the path is packaged.
  const IgnoreRule* LeavesOut(std::string_view path, bool isDir) const;

 private:
  const IgnoreRule* decide(std::span<const std::string_view> path, bool isDir) const;

  std::vector<IgnoreRule> rules_;
};

}  // namespace zpa

/*
 * Parse reads an ignore file's text line by line into rules, each with its compiled glob. decide
 * scans the rules from last to first, so the last matching rule wins. Decide and Ignores judge a
 * path on its own, as a walk that already skipped left-out directories would. LeavesOut also
 * judges each parent directory, so anything below a directory left out stays out.
 */
#include "package/ignore_rules.h"

#include "core/text.h"

namespace zpa {
namespace {

// Drops the spaces that end the line, but not one escaped by a backslash
// ("a\ " keeps its last space); tabs stay.
std::string_view trimTrailingSpaces(std::string_view line) {
  // Marks where the current run of spaces began; any other character resets it. For "a.txt  " it
  // ends at 5, giving "a.txt".
  size_t firstTrailing = std::string_view::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (firstTrailing == std::string_view::npos) firstTrailing = i;
      continue;
    }
    if (line[i] == '\\') ++i;  // the escaped character, whatever it is
    firstTrailing = std::string_view::npos;
  }
  return line.substr(0, firstTrailing);
}

std::string where(int line, std::string_view text) {
  return std::string(kIgnoreFileName) + " line " + std::to_string(line) + " (" + Quote(text) + ")";
}

}  // namespace

Result<IgnoreRules> IgnoreRules::Parse(std::string_view text) {
  IgnoreRules rules;
  int line = 0;
  // Editors on some systems begin a UTF-8 file with a byte-order mark: it is
  // not part of the first rule.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // A byte-order mark is skipped only at the very start of the text.
  size_t start = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == std::string_view::npos ? end : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    // Blank and comment lines count too. Exactly 1000 lines pass, and a final newline adds no
    // line, because the loop needs start < size.
    if (++line > maxIgnoreFileLines) {
      return Fail(std::string(kIgnoreFileName) + " has more than " +
                  std::to_string(maxIgnoreFileLines) + " lines");
    }
    // The CR is dropped before the comment test, so "#x\r" is still a comment.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.empty() || raw.front() == '#') continue;
    raw = trimTrailingSpaces(raw);
    if (raw.empty()) continue;

    IgnoreRule rule;
    rule.Line = line;
    rule.Text = std::string(raw);
    std::string_view pattern = raw;
    // "!" is taken off first, so "!/" leaves an empty pattern and fails below.
    if (pattern.front() == '!') {
      rule.Negated = true;
      pattern.remove_prefix(1);
    }
    if (!pattern.empty() && pattern.back() == '/') {
      rule.DirectoryOnly = true;
      pattern.remove_suffix(1);
    }
    rule.Anchored = pattern.find('/') != std::string_view::npos;
    if (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
    if (pattern.empty()) return Fail(where(line, raw) + ": no pattern");
    Result<IgnoreGlob> glob = IgnoreGlob::Compile(pattern);
    if (!glob) return FailWrap(where(line, raw), glob.error());
    rule.Glob = std::move(*glob);
    rules.rules_.push_back(std::move(rule));
  }
  return rules;
}

// Walking backward returns the last matching rule. An unanchored rule sees only the last element:
// "deep/er/a.log" is matched as "a.log".
const IgnoreRule* IgnoreRules::decide(std::span<const std::string_view> path, bool isDir) const {
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    if (rule->DirectoryOnly && !isDir) continue;
    if (rule->Glob.Matches(rule->Anchored ? path : path.last(1))) return &*rule;
  }
  return nullptr;
}

const IgnoreRule* IgnoreRules::Decide(std::string_view path, bool isDir) const {
  if (rules_.empty()) return nullptr;
  return decide(IgnoreGlob::SplitPath(path), isDir);
}

bool IgnoreRules::Ignores(std::string_view path, bool isDir) const {
  const IgnoreRule* rule = Decide(path, isDir);
  return rule != nullptr && !rule->Negated;
}

const IgnoreRule* IgnoreRules::LeavesOut(std::string_view path, bool isDir) const {
  if (rules_.empty()) return nullptr;
  const std::vector<std::string_view> parts = IgnoreGlob::SplitPath(path);
  // Each prefix is judged as a directory, except the full path. For "build/keep.txt" under
  // "build/\n!build/keep.txt", depth 1 "build" matches "build/" and is returned, so the negation
  // is never reached.
  for (size_t depth = 1; depth <= parts.size(); ++depth) {
    const bool last = depth == parts.size();
    const IgnoreRule* rule = decide(std::span(parts).first(depth), last ? isDir : true);
    // A negated decision at a parent does not stop the walk; deeper prefixes are still judged.
    if (rule != nullptr && !rule->Negated) return rule;
  }
  return nullptr;
}

}  // namespace zpa

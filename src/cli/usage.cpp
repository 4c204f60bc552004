/*
 * Writes the top-level usage listing from a command table, printing one line for each
 * newline-separated form of each entry's synopsis. It also joins a table's words into a readable
 * list for messages.
 */
#include "cli/usage.h"

namespace zpa {

namespace {

// For example, word "nested" with verbs up and down gives "nested up|down".
std::string wordWithVerbs(const Command& command) {
  std::string text(command.word);
  for (size_t i = 0; i < command.verbs.size(); ++i) {
    text += (i == 0 ? " " : "|");
    text += command.verbs[i].word;
  }
  return text;
}

}  // namespace

void WriteUsage(std::ostream& err, std::string_view lead, std::span<const Command> table) {
  err << "Usage:\n";
  for (const Command& command : table) {
    const std::string called = wordWithVerbs(command);
    std::string_view forms = command.synopsis;
    // The do-while prints one line even for an empty synopsis, and an empty form adds no trailing
    // space.
    do {
      const size_t end = forms.find('\n');
      const std::string_view form = forms.substr(0, end);
      err << "  " << lead << " " << called << (form.empty() ? "" : " ") << form << "\n";
      forms = end == std::string_view::npos ? std::string_view() : forms.substr(end + 1);
    } while (!forms.empty());
  }
}

std::string WordList(std::span<const Command> table) {
  std::string text;
  for (size_t i = 0; i < table.size(); ++i) {
    // The last word joins with " or " and earlier ones with ", ", so three words give "a, b or c"
    // and one word gives just "a".
    if (i > 0) text += i + 1 == table.size() ? " or " : ", ";
    text += table[i].word;
  }
  return text;
}

}  // namespace zpa

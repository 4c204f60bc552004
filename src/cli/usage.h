// The usage listings, written from a dispatch table.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_table.h"

namespace zpa {

// "Usage:" and a line for each form of each entry: two spaces, `lead`, the
// word (with its verbs joined by '|', when it has some) and the form.
void WriteUsage(std::ostream& err, std::string_view lead, std::span<const Command> table);

// The words of a table for a message: "check, list or remove".
std::string WordList(std::span<const Command> table);

}  // namespace zpa

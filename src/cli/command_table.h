// The dispatch tables: each command word, and each verb of a command that
// takes one, with the function that runs it and how it is called. The usage
// listings are written from these tables (usage.h), so a command or verb
// that dispatches is also listed.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "io/env.h"

namespace zpa {

using Handler = Status (*)(Env& env, const std::vector<std::string>& args, std::ostream& out,
                           std::ostream& err);

struct Command {
  std::string_view word;
  Handler handler;
  // What follows the word on its usage line; a command called in more than
  // one way has one form per line, separated by '\n'.
  std::string_view synopsis;
  // The verbs of a command that dispatches on one: its usage line names them
  // after the word, "catalog check|list|...".
  std::span<const Command> verbs = {};
};

// The top-level commands (run.cpp) and the catalog verbs (catalog.cpp), in
// the order of the listings.
std::span<const Command> Commands();
std::span<const Command> CatalogVerbs();

// The entry whose word is `word`, or null.
inline const Command* FindCommand(std::span<const Command> table, std::string_view word) {
  for (const Command& command : table) {
    if (command.word == word) return &command;
  }
  return nullptr;
}

}  // namespace zpa

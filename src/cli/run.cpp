/*
 * Holds the command table and dispatches on the first argument. A table match gets the remaining
 * arguments; otherwise the version words print the version to standard output, and anything else
 * prints the usage to the error stream. Only the help words succeed after the usage.
 */
#include "cli/run.h"

#include <string_view>

#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/usage.h"
#include "core/text.h"

namespace zpa {

// The table is static, so the span returned stays valid for the whole process.
std::span<const Command> Commands() {
  // "Usage:" and the lines of the first four commands are quoted by scripts
  // and documentation: they stay as they are, byte for byte.
  static const Command table[] = {
      {"init", runInit,
       "<dir> --id <id> --name <name> [--runtime native|docker] [--listen socket|port] "
       "[--port 7863] [--wizard]"},
      {"validate", runValidate, "<source-dir|package.zpa>"},
      {"build", runBuild, "<source-dir> [--output package.zpa] [--force]"},
      {"store", runStore, "<package.zpa> --store-dir <store-dir> [--force]"},
      {"catalog", runCatalog, "--store-dir <store-dir> [...]", CatalogVerbs()},
      {"key", runKey, "generate <name> [--unencrypted] [--passphrase-file <file>]"},
      {"sign", runSign, "<package.zpa> --key <name.key> [--passphrase-file <file>]"},
      {"verify", runVerify, "<package.zpa> --key <name.pub> [--key ...] [--signature <file>]"},
  };
  return table;
}

void printUsage(std::ostream& err) { WriteUsage(err, "zpapack", Commands()); }

Status run(Env& env, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    printUsage(err);
    return Fail("command is required");
  }
  const std::string& word = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Only the first argument is matched, so a flag before the command word makes it unknown.
  if (const Command* command = FindCommand(Commands(), word)) {
    return command->handler(env, rest, out, err);
  }
  if (word == "version" || word == "--version") {
    out << "zpapack " ZPA_VERSION "\n";
    return {};
  }
  printUsage(err);
  // Quote escapes control bytes, so "x\x1b\n" is reported as a readable string.
  if (word == "-h" || word == "help" || word == "--help") return {};
  return Fail("unknown command " + Quote(word));
}

}  // namespace zpa

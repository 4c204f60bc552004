#include "cli/run.h"

#include <string_view>

#include "cli/commands.h"
#include "core/text.h"

namespace zpa {

namespace {

using Handler = Status (*)(Env&, const std::vector<std::string>&, std::ostream&, std::ostream&);

struct Command {
  std::string_view word;
  Handler handler;
};

constexpr Command kCommands[] = {
    {"init", runInit},
    {"validate", runValidate},
    {"build", runBuild},
    {"store", runStore},
    {"catalog", runCatalog},
    {"key", runKey},
    {"sign", runSign},
    {"verify", runVerify},
};

}  // namespace

void printUsage(std::ostream& err) {
  err << "Usage:\n"
         "  zpapack init <dir> --id <id> --name <name> [--runtime native|docker] "
         "[--listen socket|port] [--port 7863] [--wizard]\n"
         "  zpapack validate <source-dir|package.zpa>\n"
         "  zpapack build <source-dir> [--output package.zpa] [--force]\n"
         "  zpapack store <package.zpa> --store-dir <store-dir> [--force]\n"
         "  zpapack catalog check|list|rebuild|prune|remove|sign --store-dir <store-dir> [...]\n"
         "  zpapack key generate <name> [--unencrypted] [--passphrase-file <file>]\n"
         "  zpapack sign <package.zpa> --key <name.key> [--passphrase-file <file>]\n"
         "  zpapack verify <package.zpa> --key <name.pub> [--key ...] [--signature <file>]\n";
}

Status run(Env& env, const std::vector<std::string>& args, std::ostream& out,
           std::ostream& err) {
  if (args.empty()) {
    printUsage(err);
    return Fail("command is required");
  }
  const std::string& word = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const Command& command : kCommands) {
    if (word == command.word) return command.handler(env, rest, out, err);
  }
  if (word == "version" || word == "--version") {
    out << "zpapack " ZPA_VERSION "\n";
    return {};
  }
  printUsage(err);
  if (word == "-h" || word == "help" || word == "--help") return {};
  return Fail("unknown command " + Quote(word));
}

}  // namespace zpa

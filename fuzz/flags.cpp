// Command-line words (the input split at NUL bytes) through the option
// parser with options of every kind declared.
#include <cstdint>
#include <sstream>
#include <vector>

#include "cli/flags.h"
#include "fuzz.h"

namespace zpa::fuzz {

void Flags(std::string_view data) {
  std::vector<std::string> args;
  if (!data.empty()) {
    size_t start = 0;
    for (;;) {
      size_t end = data.find('\0', start);
      args.emplace_back(data.substr(start, end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  std::ostringstream err;
  FlagSet flags("build", err);
  std::string output;
  int64_t count = 0;
  bool force = false;
  flags.String("output", &output, "out.zpa", "output `path`");
  flags.Int("count", &count, 3, "a number");
  flags.Bool("force", &force, false, "replace");
  (void)flags.Parse(moveLeadingPositional(args));
  (void)flags.Args();
}

}  // namespace zpa::fuzz

ZPA_FUZZ_TARGET(zpa::fuzz::Flags)

// catalog add: imports many packages into a store as one change, and prints
// for each what `store` prints for its one.
#include <string>
#include <vector>

#include "catalog/import.h"
#include "cli/catalog_verb.h"
#include "cli/import_report.h"
#include "cli/progress.h"
#include "core/text.h"

namespace zpa {

namespace {

// File descriptor 0, standard input.
constexpr int kStdin = 0;
constexpr size_t kStdinChunk = 64 * 1024;

// The package paths on standard input, one a line; blank lines are skipped.
Result<std::vector<std::string>> readPathList(Env& env) {
  std::vector<std::string> paths;
  std::string line;
  // A non-blank line is kept exactly as read, untrimmed. Blank lines are dropped and line is reset
  // either way.
  auto take = [&] {
    if (!TrimSpace(line).empty()) paths.push_back(line);
    line.clear();
  };
  std::string chunk(kStdinChunk, '\0');
  for (;;) {
    SysResult<size_t> n = env.Read(kStdin, "standard input", chunk.data(), chunk.size());
    if (!n) return Fail(Error::System("read", "standard input", n.error()));
    // A read of zero bytes is the end of input.
    if (*n == 0) break;
    for (char c : std::string_view(chunk.data(), *n)) {
      if (c == '\n') {
        take();
      } else {
        line += c;
      }
    }
  }
  // Takes a last line that had no trailing newline, e.g. "a.zpa\n\nb.zpa" yields two paths.
  take();
  if (paths.empty()) return Fail("no package path on standard input");
  return paths;
}

}  // namespace

Status runAdd(Env& env, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err) {
  VerbFlags verb("add", err);
  bool force = false;
  verb.flags.Bool("force", &force, false, "replace the entries of apps the store already lists");
  // ParseAnywhere allows --store-dir and --force after the package paths, as the usage shows.
  if (Status s = verb.flags.ParseAnywhere(args); !s) return s;
  std::vector<std::string> packages = verb.flags.Args();
  if (packages.empty()) return Fail("catalog add requires one or more .zpa packages");
  if (TrimSpace(verb.storeDir).empty()) return Fail("--store-dir is required");
  // "-" means standard input only when it is the sole argument. The loop below refuses it mixed
  // with other paths.
  const bool fromStdin = packages.size() == 1 && packages[0] == "-";
  for (const std::string& package : packages) {
    if (!fromStdin && package == "-") {
      return Fail("\"-\" reads the package paths from standard input and stands alone");
    }
  }
  if (fromStdin) {
    Result<std::vector<std::string>> listed = readPathList(env);
    if (!listed) return Fail(listed.error());
    packages = std::move(*listed);
  }

  auto progress = ProgressLine::OnStandardError(env, "importing", err);
  Result<std::vector<StoreImportResult>> results =
      ImportManyToStore(env, packages, verb.storeDir, force, progress.Callback());
  progress.Erase();
  if (!results) return Fail(results.error());
  // Each result is printed in the order ImportManyToStore returned it.
  for (const StoreImportResult& result : *results) printImport(out, result);
  return {};
}

}  // namespace zpa

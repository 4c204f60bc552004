// The build command: parses its options, builds the package and reports it.
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/progress.h"
#include "package/builder.h"

namespace zpa {

Status runBuild(Env& env, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err) {
  FlagSet flags("build", err);
  std::string output;
  bool force = false;
  flags.String("output", &output, "", "output .zpa path");
  flags.Bool("force", &force, false, "overwrite existing output");
  Status s = flags.Parse(moveLeadingPositional(args));
  if (!s) return s;
  // Exactly one positional argument is taken, the source directory.
  if (flags.Args().size() != 1) return Fail("build requires one source directory");

  auto progress = ProgressLine::OnStandardError(env, "building", err);
  Result<BuildResult> result = Build(env, flags.Args()[0], output, force, progress.Callback());
  // The progress line is erased before either the report or the failure, so neither mixes with it
  // on the terminal.
  progress.Erase();
  if (!result) return Fail(result.error());
  out << "built " << result->Path << ": id=" << result->ID << " version=" << result->Version
      << " files=" << result->FileCount << " bytes=" << result->Bytes << "\n";
  // Names are joined with commas, e.g. {"a", "b"} prints "note: filled store defaults (a, b)".
  if (!result->FilledDefaults.empty()) {
    std::string names;
    for (const std::string& name : result->FilledDefaults) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    out << "note: filled store defaults (" << names << ")\n";
  }
  return {};
}

}  // namespace zpa

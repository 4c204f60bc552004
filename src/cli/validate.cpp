// The validate command: checks a source directory or verifies a package file
// and prints a one-line summary.
#include <sys/stat.h>

#include "cli/commands.h"
#include "cli/progress.h"
#include "io/files.h"
#include "manifest/parse.h"
#include "package/builder.h"
#include "verify/verify.h"

namespace zpa {

namespace {

// The same word a source's manifest gives, so a source and the package
// built from it agree.
std::string packageWizardWord(const VerifiedPackage& pkg) {
  if (!pkg.HasWizard) return "none";
  bool install = pkg.InstallWizard.has_value();
  if (install && pkg.HasConfigWizard) return "install+config";
  if (install) return "install";
  return "config";
}

}  // namespace

Status runValidate(Env& env, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err) {
  if (args.size() != 1) return Fail("validate requires one source directory or .zpa package");
  auto path = AbsolutePath(env, args[0]);
  if (!path) return Fail(path.error());
  auto info = Stat(env, *path);
  if (!info) return Fail(info.error());

  if (S_ISDIR(info->st_mode)) {
    auto source = ValidateSource(env, *path);
    if (!source) return Fail(source.error());
    const Manifest& m = source->AppManifest;
    out << "valid source: id=" << m.ID << " version=" << m.Version << " runtime=" << m.Runtime
        << " listen=" << m.Web.Listen << " wizard=" << WizardSummary(m)
        << " files=" << source->FileCount << "\n";
    return {};
  }

  auto progress = ProgressLine::OnStandardError(env, "verifying", err);
  auto file = OpenPackageFile(env, *path);
  if (!file) return Fail(file.error());
  VerifyOptions options;
  options.progress = progress.Callback();
  auto pkg = VerifyFile(*path, *file, options);
  progress.Erase();
  if (!pkg) return Fail(pkg.error());
  out << "valid package: id=" << pkg->ID << " version=" << pkg->Version
      << " runtime=" << pkg->Runtime << " listen=" << pkg->Listen
      << " wizard=" << packageWizardWord(*pkg) << " files=" << pkg->FileCount << "\n";
  return {};
}

}  // namespace zpa

// The store command: imports one package into a store directory and reports
// what the import wrote (the lines catalog add prints for each package too).
#include "catalog/import.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/import_report.h"
#include "cli/progress.h"
#include "core/text.h"

namespace zpa {

namespace {

// Writes the index line in one of three forms: a new entry, a plain replacement, or a replacement
// that shows the old and new package sizes.
void printIndexLine(std::ostream& out, const StoreImportResult& r) {
  out << "  index    ";
  if (!r.Replaced) {
    out << "added a new entry\n";
    return;
  }
  // An entry without a package counts as size 0.
  const int64_t size = r.Entry.Package ? r.Entry.Package->Size : 0;
  // A previous size of zero or below, or one equal to the new size, gives the plain line; 1000
  // against 4321 prints "(1000 -> 4321 bytes)".
  if (r.PreviousSize <= 0 || r.PreviousSize == size) {
    out << "replaced the previous entry\n";
    return;
  }
  out << "replaced the previous entry (" << r.PreviousSize << " -> " << size << " bytes)\n";
}

}  // namespace

// Prints the report in a fixed order: the ID and version, detail, the optional icon, package and
// signature lines, then the index line. The signature line notes when the key was newly pinned.
void printImport(std::ostream& out, const StoreImportResult& result) {
  const StoreEntry& entry = result.Entry;
  out << "listed " << entry.ID << " " << entry.Version << "\n";
  out << "  detail   " << entry.Detail << "\n";
  if (!entry.Icon.empty()) out << "  icon     " << entry.Icon << "\n";
  if (entry.Package) {
    out << "  package  " << entry.Package->Path << " (" << entry.Package->Size << " bytes)\n";
  }
  if (!result.SignaturePath.empty()) {
    out << "  signature " << result.SignaturePath << " (key " << KeyIdText(result.SignedBy)
        << (result.Pinned ? ", now pinned to it" : "") << ")\n";
  }
  printIndexLine(out, result);
}

Status runStore(Env& env, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err) {
  FlagSet flags("store", err);
  std::string storeDir;
  bool force = false;
  flags.String("store-dir", &storeDir, "", "store directory that holds index.json");
  flags.Bool("force", &force, false, "replace an existing entry for the same version");
  // The tests pass the package both before and after the flags, and both orders parse.
  Status s = flags.Parse(moveLeadingPositional(args));
  if (!s) return s;
  // The positional count is checked before --store-dir, so an empty argument list reports the
  // missing package first.
  if (flags.Args().size() != 1) return Fail("store requires one .zpa package");
  // A store directory of only whitespace counts as missing.
  if (TrimSpace(storeDir).empty()) return Fail("--store-dir is required");

  auto progress = ProgressLine::OnStandardError(env, "importing", err);
  Result<StoreImportResult> result =
      ImportToStore(env, flags.Args()[0], storeDir, force, progress.Callback());
  // The progress line is erased on both the success and the failure path before anything else is
  // printed, so it does not run into the report or the error.
  progress.Erase();
  if (!result) return Fail(result.error());
  printImport(out, *result);
  return {};
}

}  // namespace zpa

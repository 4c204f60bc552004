// The catalog command: store upkeep in its verbs (check, list, rebuild,
// prune, remove; sign in catalog_snapshot.cpp; the trust policy's in
// catalog_trust.cpp; page in catalog_page.cpp; add in catalog_add.cpp), each
// with the store directory as its option.
#include <algorithm>
#include <string_view>

#include "catalog/catalog.h"
#include "catalog/remote_check.h"
#include "cli/catalog_snapshot.h"
#include "cli/catalog_verb.h"
#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/progress.h"
#include "cli/usage.h"
#include "core/text.h"
#include "net/curl_fetch.h"

namespace zpa {

namespace {

// Temporary breaks out of the switch to the final return, which also covers any value outside the
// cases, so every path returns a word.
std::string_view kindWord(StoreFileKind kind) {
  switch (kind) {
    case StoreFileKind::Detail: return "detail file";
    case StoreFileKind::Package: return "package file";
    case StoreFileKind::Icon: return "icon";
    case StoreFileKind::Signature: return "signature";
    case StoreFileKind::Temporary: break;
  }
  return "temporary file";
}

// The store at `url` as hosts see it, fetched over HTTP.
Result<CatalogCheck> CheckURL(Env& env, const std::string& url, const CheckOptions& options,
                              int64_t timeout) {
  // The user agent is the literal "zpapack/" joined at compile time with ZPA_VERSION.
  Result<std::unique_ptr<Fetcher>> fetcher = MakeHttpFetcher("zpapack/" ZPA_VERSION);
  if (!fetcher) return Fail(fetcher.error());
  // The narrowing to int is within range because runCheck refuses any timeout outside 1..3600.
  return CheckRemoteStore(env, **fetcher, url, options, static_cast<int>(timeout));
}

Status runCheck(Env& env, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err) {
  VerbFlags verb("check", err);
  CheckOptions options;
  verb.flags.Bool("deep", &options.deep, false,
                  "also verify every listed package entry by entry, as validate does");
  verb.flags.Bool("quick", &options.quick, false,
                  "look package files up instead of reading them: sizes, not SHA-256 digests");
  SnapshotCheckFlags snapshot;
  snapshot.Declare(verb.flags);
  std::string url;
  verb.flags.String(
      "url", &url, "",
      "check the store a web server serves at this http(s) URL instead of a directory");
  int64_t timeout = 30;
  verb.flags.Int("timeout", &timeout, 30,
                 "with --url, seconds a response may stall before it counts as failed");
  if (Status s = verb.Parse(args, 0, "", true); !s) return s;
  // A blank or all-space --url counts as absent.
  const bool remote = !TrimSpace(url).empty();
  // Every flag combination is refused before any store or key is touched. The --url conflicts are
  // tested before --quick against --deep, so --url with --deep and --quick reports the --deep
  // message.
  if (remote && !TrimSpace(verb.storeDir).empty()) {
    return Fail("--url and --store-dir exclude each other");
  }
  if (!remote && TrimSpace(verb.storeDir).empty()) return Fail("--store-dir is required");
  if (remote && options.deep) return Fail("--deep works on a store directory, not with --url");
  if (remote && options.quick) return Fail("--quick works on a store directory, not with --url");
  if (options.quick && options.deep) return Fail("--quick and --deep exclude each other");
  // The range is enforced even without --url, where the timeout is then unused.
  if (timeout < 1 || timeout > 3600) return Fail("--timeout must be between 1 and 3600 seconds");
  // Key files are read only after every combination has passed.
  if (Status s = snapshot.Apply(env, options); !s) return s;

  auto progress = ProgressLine::OnStandardError(env, "checking", err);
  options.progress = progress.Callback();
  // Both paths share the same options, including the progress callback set just above.
  Result<CatalogCheck> check =
      remote ? CheckURL(env, url, options, timeout) : CheckCatalog(env, verb.storeDir, options);
  // Erased before anything is written to out.
  progress.Erase();
  if (!check) return Fail(check.error());
  // bytes sums only the unreferenced files, for the summary line.
  int64_t bytes = 0;
  for (const std::string& problem : check->Problems) out << problem << "\n";
  for (const StoreFile& file : check->Unreferenced) {
    out << "unreferenced " << kindWord(file.Kind) << " " << file.Path << " " << sizeText(file.Size)
        << "\n";
    bytes += file.Size;
  }
  const auto problems = static_cast<int64_t>(check->Problems.size());
  const auto unreferenced = static_cast<int64_t>(check->Unreferenced.size());
  out << "checked " << counted(check->Apps, "app") << ": " << counted(problems, "problem") << ", "
      << counted(unreferenced, "unreferenced file") << " " << sizeText(bytes) << "\n";
  // Unreferenced files alone never fail the command, e.g. 0 problems and 3 unreferenced files
  // still succeeds.
  if (problems > 0) return Fail("the store has " + counted(problems, "problem"));
  return {};
}

Status runList(Env& env, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err) {
  VerbFlags verb("list", err);
  if (Status s = verb.Parse(args); !s) return s;
  Result<std::vector<CatalogListing>> apps = ListCatalog(env, verb.storeDir);
  if (!apps) return Fail(apps.error());

  // Each column is as wide as its longest value.
  size_t idWidth = 0, versionWidth = 0, pathWidth = 0;
  for (const CatalogListing& app : *apps) {
    idWidth = std::max(idWidth, app.ID.size());
    versionWidth = std::max(versionWidth, app.Version.size());
    // A path width of at least 1 leaves room for the "-" placeholder even when every path is
    // empty.
    pathWidth = std::max(pathWidth, std::max<size_t>(app.PackagePath.size(), 1));
  }
  auto padded = [](std::string_view text, size_t width) {
    // Each cell is padded to its column width plus two spaces, e.g. "ab" in a width-5 column
    // becomes "ab" followed by five spaces. Width is never below the text's size, so the
    // subtraction cannot wrap.
    return std::string(text) + std::string(width - text.size() + 2, ' ');
  };
  int64_t unreadable = 0;
  for (const CatalogListing& app : *apps) {
    const bool known = !app.PackagePath.empty();
    // An empty PackagePath marks an app without a readable detail file. It is printed with dashes
    // and counted.
    unreadable += known ? 0 : 1;
    out << padded(app.ID, idWidth) << padded(app.Version, versionWidth)
        << padded(known ? app.PackagePath : "-", pathWidth)
        << (known ? std::to_string(app.Size) : "-") << "\n";
  }
  // The whole listing is printed before the command fails.
  if (unreadable > 0) {
    return Fail(counted(unreadable, "listed app") +
                " without a readable detail file; zpapack catalog check says why");
  }
  return {};
}

Status runRebuild(Env& env, const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err) {
  VerbFlags verb("rebuild", err);
  if (Status s = verb.Parse(args); !s) return s;
  Result<CatalogRebuild> rebuilt = RebuildCatalog(env, verb.storeDir);
  if (!rebuilt) return Fail(rebuilt.error());
  for (const std::string& skipped : rebuilt->Skipped) out << "skipped " << skipped << "\n";
  for (const std::string& id : rebuilt->Dropped) {
    out << "dropped " << id << ": no sound detail file lists it\n";
  }
  out << "rebuilt index.json: " << counted(rebuilt->Apps, "app") << ", "
      << counted(static_cast<int64_t>(rebuilt->Skipped.size()), "file") << " skipped\n";
  // NameKept false means the previous index.json could not be read for the store's title.
  if (!rebuilt->NameKept) {
    out << "note: the old index.json could not be read, so the store has the default title\n";
  }
  return {};
}

Status runPrune(Env& env, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err) {
  VerbFlags verb("prune", err);
  bool dryRun = false;
  verb.flags.Bool("dry-run", &dryRun, false, "report what would be removed without removing it");
  if (Status s = verb.Parse(args); !s) return s;
  Result<CatalogPrune> pruned = PruneCatalog(env, verb.storeDir, dryRun);
  if (!pruned) return Fail(pruned.error());

  // dryRun changes only the wording here, since PruneCatalog itself is told whether to remove.
  const std::string_view action = dryRun ? "would remove " : "removed ";
  for (const StoreFile& file : pruned->Removed) {
    out << action << file.Path << " " << sizeText(file.Size) << "\n";
  }
  // Kept files are reported with the reason they were spared, and kTemporaryInUse.count() is
  // printed as minutes.
  for (const StoreFile& file : pruned->Kept) {
    out << "kept " << file.Path << " " << sizeText(file.Size) << ": changed less than "
        << kTemporaryInUse.count() << " minutes ago, it may belong to a command still running\n";
  }
  out << (dryRun ? "would prune " : "pruned ")
      << counted(static_cast<int64_t>(pruned->Removed.size()), "file") << ", "
      << counted(pruned->Bytes, "byte") << "\n";
  return {};
}

Status runRemove(Env& env, const std::vector<std::string>& args, std::ostream& out,
                 std::ostream& err) {
  VerbFlags verb("remove", err);
  // The 1 asks for exactly one positional argument, which Args()[0] below relies on.
  if (Status s = verb.Parse(args, 1); !s) return s;
  Result<CatalogRemoval> removal = RemoveFromCatalog(env, verb.storeDir, verb.flags.Args()[0]);
  if (!removal) return Fail(removal.error());

  for (const StoreEntry& row : removal->Rows) {
    out << "removed " << row.ID << " " << row.Version << " from index.json\n";
  }
  for (const StoreFile& file : removal->Removed) {
    switch (file.Kind) {
      case StoreFileKind::Detail: out << "  detail   " << file.Path << "\n"; break;
      case StoreFileKind::Icon: out << "  icon     " << file.Path << "\n"; break;
      case StoreFileKind::Signature: out << "  signature " << file.Path << "\n"; break;
      // The default covers Package and any other kind, and only this branch prints a size.
      default: out << "  package  " << file.Path << " " << sizeText(file.Size) << "\n"; break;
    }
  }
  return {};
}

// Each verb entry holds its name, its handler and its usage. A usage with a line break lists
// alternative forms, like check's directory and --url forms.
constexpr Command kVerbs[] = {
    {"check", runCheck,
     "--store-dir <store-dir> [--deep | --quick] [--key <name.pub> ...] [--min-version <n>]\n"
     "--url <http(s)://host/path/> [--key <name.pub> ...] [--min-version <n>] "
     "[--timeout <seconds>]"},
    {"list", runList, "--store-dir <store-dir>"},
    {"rebuild", runRebuild, "--store-dir <store-dir>"},
    {"prune", runPrune, "--store-dir <store-dir> [--dry-run]"},
    {"remove", runRemove, "<package-id> --store-dir <store-dir>"},
    {"sign", runCatalogSign,
     "--key <name.key> --store-dir <store-dir> [--expires 30d] [--passphrase-file <file>]"},
    {"trust", runTrust, "<key.pub> --ids <pattern>[,<pattern>...] --store-dir <store-dir>"},
    {"distrust", runDistrust, "<key.pub|key-id> --store-dir <store-dir>"},
    {"pin", runPin, "<package-id> --key <key.pub> --store-dir <store-dir>"},
    {"keys", runKeys, "--store-dir <store-dir>"},
    {"page", runPage, "--store-dir <store-dir>"},
    {"add", runAdd,
     "<package.zpa>... --store-dir <store-dir> [--force]\n"
     "- --store-dir <store-dir> [--force]"},
};

}  // namespace

// Exposes the verb table as a read-only span.
std::span<const Command> CatalogVerbs() { return kVerbs; }

Status runCatalog(Env& env, const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err) {
  // Without a verb, usage goes to err and the failure lists every verb name.
  if (args.empty()) {
    WriteUsage(err, "zpapack catalog", kVerbs);
    return Fail("catalog requires a verb: " + WordList(kVerbs));
  }
  // The handler gets the arguments after the verb name.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (const Command* verb = FindCommand(kVerbs, args[0])) {
    return verb->handler(env, rest, out, err);
  }
  WriteUsage(err, "zpapack catalog", kVerbs);
  // The help words are tested only after the lookup fails. They print usage and succeed, while any
  // other unknown word fails.
  if (args[0] == "-h" || args[0] == "help" || args[0] == "--help") return {};
  return Fail("unknown catalog verb " + Quote(args[0]));
}

}  // namespace zpa

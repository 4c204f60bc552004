/*
 * Loads the package's ignore file from the source root and checks that its rules keep every file
 * the manifest needs. A missing ignore file is not an error and yields empty rules; any other read
 * failure is returned. CheckIgnoreKeepsRequired builds the list of required files from the
 * manifest and reports the first one a rule would leave out, naming that rule's line and text.
 */
#include "package/ignore_file.h"

#include <string_view>
#include <vector>

#include "core/text.h"
#include "io/bounded_read.h"
#include "io/files.h"
#include "package/format.h"

namespace zpa {
namespace {

// A file the package needs, and how a message names it.
struct requiredFile {
  std::string_view path;
  std::string_view what;  // empty: the path says it all
};

std::vector<requiredFile> requiredFiles(const Manifest& m) {
  // manifest.json is listed first, so it is checked before the manifest's own paths.
  std::vector<requiredFile> files = {{kManifestFileName, ""}};
  auto add = [&files](std::string_view path, std::string_view what) {
    // An empty path means the manifest does not set that file, so it is skipped.
    if (!path.empty()) files.push_back({path, what});
  };
  add(m.Icon, "the icon");
  if (m.Native) add(m.Native->Executable, "the native executable");
  if (m.Docker) add(m.Docker->Compose, "the Compose file");
  if (m.Wizard) {
    add(m.Wizard->Install, "the install form");
    add(m.Wizard->Config, "the configuration form");
  }
  return files;
}

}  // namespace

Result<IgnoreRules> LoadIgnoreFile(Env& env, const std::string& root) {
  Result<std::string> text =
      ReadBounded(env, JoinPath(root, kIgnoreFileName), static_cast<uint64_t>(maxIgnoreFileSize),
                  LastLink::Refuse, kIgnoreFileName);
  if (!text) {
    if (text.error().IsNotFound()) return IgnoreRules();
    return Fail(text.error());
  }
  return IgnoreRules::Parse(*text);
}

Status CheckIgnoreKeepsRequired(const IgnoreRules& rules, const Manifest& m) {
  if (rules.Empty()) return {};
  for (const requiredFile& file : requiredFiles(m)) {
    const IgnoreRule* rule = rules.LeavesOut(file.path, false);
    if (rule == nullptr) continue;
    std::string named(file.path);
    // Gives, for example, "the icon" followed by the icon's path; manifest.json is named by its
    // path alone.
    if (!file.what.empty()) named = std::string(file.what) + " " + named;
    return Fail(std::string(kIgnoreFileName) + " line " + std::to_string(rule->Line) + " (" +
                Quote(rule->Text) + ") would leave out " + named);
  }
  return {};
}

}  // namespace zpa

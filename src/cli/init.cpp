// The init command: scaffolds a new source directory that already passes the
// manifest rules, with a starter Compose file or bin/ and an optional wizard.
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/commands.h"
#include "cli/flags.h"
#include "core/gcc_warnings.h"
#include "core/text.h"
#include "io/files.h"
#include "io/made_dirs.h"
#include "manifest/parse.h"

namespace zpa {
namespace {

constexpr std::string_view kSocketCompose =
    "services:\n"
    "  app:\n"
    "    image: example/web:latest\n"
    "    environment:\n"
    "      ZORVA_BASE_PATH: \"${ZORVA_BASE_PATH}\"\n"
    "      ZORVA_SOCKET: \"/run/zorva/app.sock\"\n"
    "    volumes:\n"
    "      - \"${ZORVA_RUN_DIR}:/run/zorva\"\n";

constexpr std::string_view kPortCompose =
    "services:\n"
    "  app:\n"
    "    image: example/web:latest\n"
    "    ports:\n"
    "      - \"${ZORVA_PORT}:8080\"\n";

constexpr std::string_view kWizardSkeleton =
    "{\n"
    "  \"steps\": [\n"
    "    {\n"
    "      \"stepTitle\": \"安装设置\",\n"
    "      \"items\": [\n"
    "        {\n"
    "          \"type\": \"tips\",\n"
    "          \"text\": \"填写下面的选项后继续安装。留空的选项不会传给应用。\"\n"
    "        },\n"
    "        {\n"
    "          \"type\": \"text\",\n"
    "          \"field\": \"app_title\",\n"
    "          \"label\": \"应用标题\",\n"
    "          \"placeholder\": \"例如：我的应用\",\n"
    "          \"help\": \"改完表单项后，需要在 manifest.json 的 wizard.bindings "
    "里把它绑定到启动参数或环境变量才会生效，例如 \\\"--title ${field.app_title}\\\"。\"\n"
    "        }\n"
    "      ]\n"
    "    }\n"
    "  ]\n"
    "}\n";

constexpr std::string_view kWizardInstallPath = "wizard/install.json";

std::string_view composeTemplate(std::string_view listen) {
  return listen == "socket" ? kSocketCompose : kPortCompose;
}

// What the command has written inside the target, removed again unless it
// succeeds, so that init can be run again into the same target. Only what it
// created goes, the last first; a directory that existed before stays, and so
// does the target directory itself (see ensureEmptyDirectory).
class Created {
 public:
  explicit Created(Env& env) : env(env) {}
  Created(const Created&) = delete;
  Created& operator=(const Created&) = delete;
  ~Created() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (auto* dirs = std::get_if<MadeDirs>(&*it)) {
        kept_ ? dirs->Keep() : dirs->Undo();
      } else if (!kept_) {
        (void)Remove(env, std::get<std::string>(*it));
      }
    }
  }
  void Keep() { kept_ = true; }

  // MakeDirs, remembering each directory that did not exist before.
  Status Dirs(const std::string& path) {
    return std::get<MadeDirs>(made_.emplace_back(std::in_place_type<MadeDirs>, env)).Make(path);
  }
  // WriteFile, into a directory the command has made or found empty.
  Status Write(const std::string& path, std::string_view data) {
    made_.emplace_back(std::in_place_type<std::string>, path);
    return WriteFile(env, path, data);
  }

 private:
  Env& env;
  std::vector<std::variant<std::string, MadeDirs>> made_;  // files and directories, in order
  bool kept_ = false;
};

// Creates the directory, with its missing parents, when it does not exist;
// refuses one with any entry. A directory made here stays whatever happens
// next: a failed init leaves it empty.
Status ensureEmptyDirectory(Env& env, const std::string& path) {
  Result<std::vector<std::string>> names = ListDir(env, path);
  if (!names) {
    if (names.error().IsNotFound()) return MakeDirs(env, path);
    return Fail(names.error());
  }
  if (!names->empty()) return Fail("target directory is not empty");
  return {};
}

struct InitOptions {
  std::string id;
  std::string name;
  std::string runtime;
  std::string listen;
  int64_t port = 0;
  bool wizard = false;
};

Manifest newManifest(const InitOptions& options) {
  Manifest m;
  m.Schema = 1;
  m.Version = "0.1.0";
  // GCC 12 at -O2/-O3 reports -Wrestrict inside libstdc++'s
  // std::string::_M_replace, behind the assignment of a one-character literal,
  // for lengths past max_size() that the function has already refused by
  // throwing: a false positive (GCC bug 105329).
  ZPA_GCC_IGNORE_BEGIN("-Wrestrict")
  m.Web.OpenPath = "/";
  m.Web.HealthPath = "/";
  ZPA_GCC_IGNORE_END
  m.ID = std::string(TrimSpace(options.id));
  m.Name = std::string(TrimSpace(options.name));
  m.Runtime = std::string(TrimSpace(options.runtime));
  m.Web.Listen = std::string(TrimSpace(options.listen));
  m.Web.PreferredPort = options.port;
  if (m.Runtime == "native") {
    m.Native = NativeSpec{"bin/app", {}, "."};
  } else {
    m.Docker = DockerSpec{"compose.yml"};
  }
  m.Icon = "assets/icon.png";
  if (options.wizard) m.Wizard = WizardSpec{std::string(kWizardInstallPath), "", std::nullopt};
  return m;
}

}  // namespace

Status runInit(Env& env, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err) {
  InitOptions options;
  FlagSet flags("init", err);
  flags.String("id", &options.id, "", "stable application id");
  flags.String("name", &options.name, "", "display name");
  flags.String("runtime", &options.runtime, "native", "native or docker");
  flags.String("listen", &options.listen, "socket", "socket or port");
  flags.Int("port", &options.port, 0, "preferred TCP port");
  flags.Bool("wizard", &options.wizard, false, "generate a wizard install form skeleton");
  Status status = flags.Parse(moveLeadingPositional(args));
  if (!status) return status;
  if (flags.Args().size() != 1) return Fail("init requires one target directory");

  Result<std::string> target = AbsolutePath(env, flags.Args()[0]);
  if (!target) return Fail(target.error());
  status = ensureEmptyDirectory(env, *target);
  if (!status) return status;
  Created created(env);

  Manifest m = newManifest(options);
  status = Validate(m);
  if (!status) return status;

  status = created.Dirs(JoinPath(*target, "assets"));
  if (!status) return status;
  status = created.Write(JoinPath(*target, "manifest.json"), EncodeManifest(m) + "\n");
  if (!status) return status;
  if (m.Runtime == "docker") {
    status = created.Write(JoinPath(*target, m.Docker->Compose), composeTemplate(m.Web.Listen));
  } else {
    status = created.Dirs(JoinPath(*target, "bin"));
  }
  if (!status) return status;
  if (options.wizard) {
    status = created.Dirs(JoinPath(*target, "wizard"));
    if (!status) return status;
    status = created.Write(JoinPath(*target, std::string(kWizardInstallPath)), kWizardSkeleton);
    if (!status) return status;
  }
  created.Keep();

  out << "created ZPA source at " << *target << "\n"
      << "add assets/icon.png and the application files, then run zpapack validate and zpapack "
         "build\n";
  if (options.wizard) {
    out << "edit wizard/install.json, then add wizard.bindings to manifest.json to pass user values\n";
  }
  out.flush();
  return {};
}

}  // namespace zpa

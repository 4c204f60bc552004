/*
 * Checks the port field and binding descriptions for a natively bound manifest, a docker-bound one
 * and an empty manifest.
 */
#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "verify/entries.h"

namespace zpa {
namespace {

TEST(WizardBindingTargets, TellWhatEachFieldFeeds) {
  Manifest native;
  native.Wizard =
      WizardSpec{.Install = "w.json",
                 .Config = "",
                 .Bindings = WizardBindings{
                     .PreferredPort = "${field.web_port}",
                     .Native = WizardEnvironmentSpec{{{"APP_PORT", "${field.web_port}"},
                                                      {"APP_TOKEN", " ${field.token} "},
                                                      {"APP_URL", "http://${field.host}/"}}},
                     .Docker = std::nullopt}};
  EXPECT_EQ(wizardPortField(native), "web_port");
  // web_port keeps the port text though APP_PORT also references it; the space-padded token
  // reference still counts, while the host reference inside a URL gives no target.
  EXPECT_EQ(wizardBindingTargets(native),
            (std::map<std::string, std::string>{{"token", "原生进程环境变量 APP_TOKEN"},
                                                {"web_port", "服务访问端口"}}));

  Manifest docker;
  docker.Wizard = WizardSpec{
      .Install = "",
      .Config = "c.json",
      .Bindings = WizardBindings{.PreferredPort = "",
                                 .Native = std::nullopt,
                                 .Docker = WizardEnvironmentSpec{{{"APP_MODE", "${field.mode}"}}}}};
  // An empty preferred port gives an empty field name and no port target.
  EXPECT_EQ(wizardPortField(docker), "");
  EXPECT_EQ(wizardBindingTargets(docker),
            (std::map<std::string, std::string>{{"mode", "容器环境变量 APP_MODE"}}));

  EXPECT_TRUE(wizardBindingTargets(Manifest{}).empty());
  EXPECT_EQ(wizardPortField(Manifest{}), "");
}

}  // namespace
}  // namespace zpa

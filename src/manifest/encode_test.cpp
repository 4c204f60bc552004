/*
 * Checks the canonical manifest encoding against exact expected text, and checks that parsing that
 * text and encoding it again gives the same bytes. Each fixture pairs a Manifest built in code
 * with its expected JSON. One fills every section and includes characters that need escaping; the
 * other leaves optional values empty or zero. The expected text shows two-space indentation, a
 * fixed member order and no final newline.
 */
#include <gtest/gtest.h>

#include "manifest/parse.h"

namespace zpa {
namespace {

Manifest fullNative() {
  Manifest m;
  m.Schema = 1;
  m.ID = "com.example.full";
  m.Version = "2.0.0-beta.1+exp";
  m.Name = "Full <App> & Co";
  m.Description = "Line\u2028two";
  m.Architectures = {"amd64", "arm64"};
  m.Icon = "assets/icon.svg";
  m.Runtime = "native";
  m.Web = WebSpec{"port", 8080, "/app/", "/health", "in-app"};
  m.Native = NativeSpec{"bin/app", {"--port=${ZORVA_PORT}", "--title", "${field.app_title}"}, "."};
  WizardBindings bindings;
  bindings.PreferredPort = "${field.port}";
  // Z_KEY is given before A_KEY, but the map keeps its keys in byte order, so the expected text
  // lists A_KEY first.
  bindings.Native = WizardEnvironmentSpec{{{"Z_KEY", "${field.z}"}, {"A_KEY", "${field.a}"}}};
  m.Wizard = WizardSpec{"wizard/install.json", "wizard/config.json", bindings};
  m.Store = StoreSpec{"Tools", "Me", "Me", "Hi \"there\"", "Short"};
  return m;
}

const char kFullNative[] = R"({
  "schema": 1,
  "id": "com.example.full",
  "version": "2.0.0-beta.1+exp",
  "name": "Full \u003cApp\u003e \u0026 Co",
  "description": "Line\u2028two",
  "architectures": [
    "amd64",
    "arm64"
  ],
  "icon": "assets/icon.svg",
  "runtime": "native",
  "web": {
    "listen": "port",
    "preferredPort": 8080,
    "openPath": "/app/",
    "healthPath": "/health",
    "openMode": "in-app"
  },
  "native": {
    "executable": "bin/app",
    "args": [
      "--port=${ZORVA_PORT}",
      "--title",
      "${field.app_title}"
    ],
    "workingDir": "."
  },
  "wizard": {
    "install": "wizard/install.json",
    "config": "wizard/config.json",
    "bindings": {
      "preferredPort": "${field.port}",
      "native": {
        "env": {
          "A_KEY": "${field.a}",
          "Z_KEY": "${field.z}"
        }
      }
    }
  },
  "store": {
    "category": "Tools",
    "author": "Me",
    "developer": "Me",
    "introduction": "Hi \"there\"",
    "summary": "Short"
  }
})";

Manifest sparseDocker() {
  Manifest m;
  m.Schema = 1;
  m.ID = "com.example.box";
  m.Version = "0.1.0";
  m.Name = "Box";
  m.Runtime = "docker";
  // The port of 0 and the empty open mode do not appear in kSparseDocker's web object.
  m.Web = WebSpec{"socket", 0, "/", "/", ""};
  m.Docker = DockerSpec{"compose.yml"};
  WizardBindings bindings;
  bindings.Docker = WizardEnvironmentSpec{};
  m.Wizard = WizardSpec{"", "wizard/config.json", bindings};
  // The expected store keeps the empty category, author and developer but drops the empty summary.
  m.Store = StoreSpec{"", "", "", "x", ""};
  return m;
}

const char kSparseDocker[] = R"({
  "schema": 1,
  "id": "com.example.box",
  "version": "0.1.0",
  "name": "Box",
  "runtime": "docker",
  "web": {
    "listen": "socket",
    "openPath": "/",
    "healthPath": "/"
  },
  "docker": {
    "compose": "compose.yml"
  },
  "wizard": {
    "config": "wizard/config.json",
    "bindings": {
      "docker": {}
    }
  },
  "store": {
    "category": "",
    "author": "",
    "developer": "",
    "introduction": "x"
  }
})";

TEST(EncodeManifest, CanonicalTextRoundTrips) {
  const std::pair<Manifest, std::string> cases[] = {
      {fullNative(), kFullNative},
      {sparseDocker(), kSparseDocker},
  };
  for (const auto& [manifest, want] : cases) {
    std::string text = EncodeManifest(manifest);
    EXPECT_EQ(text, want);
    // The encoded text must itself be accepted by ParseManifest, and encoding the parsed result
    // must reproduce it byte for byte.
    Result<Manifest> back = ParseManifest(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(EncodeManifest(*back), text);
  }
}

TEST(EncodeManifest, LeavesEmptyOptionalMembersOut) {
  Manifest m = sparseDocker();
  m.Docker.reset();
  m.Wizard.reset();
  m.Store.reset();
  // A default WebSpec leaves the open and health paths empty, so only listen is still written, as
  // an empty string.
  m.Web = WebSpec{};
  m.Architectures.clear();
  EXPECT_EQ(EncodeManifest(m), R"({
  "schema": 1,
  "id": "com.example.box",
  "version": "0.1.0",
  "name": "Box",
  "runtime": "docker",
  "web": {
    "listen": ""
  }
})");
}

}  // namespace
}  // namespace zpa

// Test fixtures of the package room: a fresh directory under /tmp, removed at
// the end, with helpers to lay out small source trees in it.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "io/temp_dir_test.h"

namespace zpa::testing {

using TempTree = TempDir;

// A complete native manifest: packaged byte for byte (no store defaults).
inline const char* NativeManifest() {
  return R"({
  "schema": 1,
  "id": "com.example.notes",
  "version": "1.2.0",
  "name": "Notes",
  "description": "Notes app.",
  "icon": "assets/icon.png",
  "runtime": "native",
  "web": {"listen": "port", "preferredPort": 7863, "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app", "workingDir": "."},
  "store": {"category": "Tools", "author": "Example", "developer": "Example", "summary": "Notes."}
}
)";
}

// A container manifest without a store section.
inline const char* DockerManifest() {
  return R"({
  "schema": 1,
  "id": "com.example.web",
  "version": "0.3.0",
  "name": "Web",
  "icon": "assets/icon.png",
  "runtime": "docker",
  "web": {"listen": "port", "preferredPort": 8080, "openPath": "/", "healthPath": "/"},
  "docker": {"compose": "compose.yml"}
}
)";
}

}  // namespace zpa::testing

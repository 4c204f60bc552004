// Test fixtures of the package room: a fresh directory under /tmp, removed at
// the end, with helpers to lay out small source trees in it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace zpa::testing {

class TempTree {
 public:
  TempTree() {
    char tmpl[] = "/tmp/zpa-package-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    root_ = made;
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Writes `content` to `rel`, creating parent directories.
  void write(const std::string& rel, const std::string& content, mode_t mode = 0644) const {
    const std::string p = path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    ::chmod(p.c_str(), mode);
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }
  void symlink(const std::string& target, const std::string& rel) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::filesystem::create_symlink(target, path(rel));
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& rel) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path(rel), ec));
  }

 private:
  std::string root_;
};

// A complete native manifest: packaged byte for byte (no store defaults).
inline const char* nativeManifest() {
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
inline const char* dockerManifest() {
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

// Test support: a fresh directory under /tmp, removed with everything in it
// when the test ends, and a fixture that gives each test its own.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "io/files.h"

namespace zpa::testing {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zpa-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    char real[PATH_MAX];
    path_ = ::realpath(tmpl, real) != nullptr ? real : tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string At(std::string_view name) const { return JoinPath(path_, name); }

  // Writes `data` to `rel` (parents created) and returns the full path.
  std::string Write(std::string_view rel, std::string_view data, mode_t mode = 0644) const {
    std::string p = At(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    ::chmod(p.c_str(), mode);
    return p;
  }
  std::string Read(std::string_view rel) const {
    std::ifstream in(At(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Mkdir(std::string_view rel) const { std::filesystem::create_directories(At(rel)); }
  void Symlink(const std::string& target, std::string_view rel) const {
    std::filesystem::create_directories(std::filesystem::path(At(rel)).parent_path());
    std::filesystem::create_symlink(target, At(rel));
  }
  bool Exists(std::string_view rel) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(At(rel), ec));
  }
  // Names in the directory or one below it (empty when it does not exist).
  std::vector<std::string> Names(std::string_view name = "") const {
    auto names = ListDir(DefaultEnv(), name.empty() ? path_ : At(name));
    return names ? *names : std::vector<std::string>{};
  }

 private:
  std::string path_;
};

// A fixture whose tests each get a fresh directory `dir_`.
class TempDirTest : public ::testing::Test {
 protected:
  std::string At(std::string_view name) const { return tmp_.At(name); }
  std::vector<std::string> Names(std::string_view name = "") const { return tmp_.Names(name); }

  TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

}  // namespace zpa::testing

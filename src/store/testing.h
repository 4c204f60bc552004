// Test helpers of the store room: a fresh temporary directory per test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/files.h"

namespace zpa::storetest {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zpa-store-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string At(std::string_view name) const { return JoinPath(dir_, name); }
  // Names in the directory (empty when it does not exist).
  std::vector<std::string> Names(std::string_view name = "") const {
    auto names = ListDir(name.empty() ? dir_ : At(name));
    return names ? *names : std::vector<std::string>{};
  }
  std::string dir_;
};

}  // namespace zpa::storetest

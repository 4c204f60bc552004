// Test helpers of the store room: a fresh temporary directory per test.
#pragma once

#include "io/temp_dir_test.h"

namespace zpa::storetest {

using TempDirTest = zpa::testing::TempDirTest;

}  // namespace zpa::storetest

/*
 * Reads through a 4-byte buffer until 0 arrives, then checks that all bytes came through and that
 * a further read still gives 0.
 */
#include "core/stream.h"

#include <string>

#include <gtest/gtest.h>

namespace zpa {
namespace {

TEST(Stream, StringSourceYieldsAllThenZero) {
  StringSource src("hello world");
  char buf[4];
  std::string got;
  for (;;) {
    auto n = src.Read(buf, sizeof buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "hello world");
  EXPECT_EQ(*src.Read(buf, sizeof buf), 0u);
}

}  // namespace
}  // namespace zpa

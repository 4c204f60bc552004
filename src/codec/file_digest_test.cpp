/*
 * Digests an empty file and "abc" and compares the results with their known SHA-256 values and
 * sizes. It checks that the bytes read reach the given sink and that a missing path fails as not
 * found.
 */
#include "codec/file_digest.h"

#include <gtest/gtest.h>

#include "core/stream.h"
#include "io/files.h"
#include "io/temp_dir_test.h"

namespace zpa {
namespace {

using testing::TempDirTest;
using FileDigestTest = TempDirTest;

TEST_F(FileDigestTest, DigestsAndSizesTheBytesReadAndPassesThemOn) {
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("empty"), ""));
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("abc"), "abc"));
  auto empty = DigestFile(DefaultEnv(), At("empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->SHA256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty->Size, 0);
  StringSink copy;
  // The sink should receive exactly the three bytes that were hashed.
  auto abc = DigestFile(DefaultEnv(), At("abc"), &copy);
  ASSERT_TRUE(abc);
  EXPECT_EQ(abc->SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(abc->Size, 3);
  EXPECT_EQ(copy.out, "abc");
  // "none" is never written, so opening it fails before anything is read.
  EXPECT_TRUE(DigestFile(DefaultEnv(), At("none")).error().IsNotFound());
}

}  // namespace
}  // namespace zpa

/*
 * Checks that wrapped messages read as one "context: cause" line, that causes stay reachable, and
 * that NotFound, errno and kinds are found through any depth of wrapping.
 */
#include "core/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace zpa {
namespace {

TEST(Error, WrapReadsAsOneLineAndKeepsCause) {
  Error inner = Error::System("open", "x/manifest.json", ENOENT);
  // The message relies on the platform's strerror text, with its first letter lowered by
  // SystemText.
  EXPECT_EQ(inner.message(), "open x/manifest.json: no such file or directory");
  Error outer = Error::Wrap("read tar", Error::Wrap("load", inner));
  EXPECT_EQ(outer.message(), "read tar: load: open x/manifest.json: no such file or directory");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->message(), inner.message());
  // Two wraps deep, IsNotFound still holds because SysErrno walks down to the inner ENOENT.
  EXPECT_TRUE(outer.IsNotFound());
  EXPECT_EQ(outer.SysErrno(), ENOENT);
}

TEST(Error, PlainAndOtherSystemErrorsAreNotNotFound) {
  EXPECT_FALSE(Error("name is required").IsNotFound());
  EXPECT_EQ(Error("name is required").cause(), nullptr);
  Error denied = Error::System("open", "a", EACCES);
  EXPECT_EQ(denied.message(), "open a: permission denied");
  EXPECT_FALSE(denied.IsNotFound());
}

TEST(Error, KindIsFoundThroughTheChain) {
  Error plain("gzip: unexpected EOF");
  EXPECT_FALSE(plain.Is(ErrorKind::TooMuchAfterEnd));
  // Wrapping never adds a kind, so a plain cause stays kindless.
  EXPECT_FALSE(Error::Wrap("read tar", plain).Is(ErrorKind::TooMuchAfterEnd));
  Error kind("too much", ErrorKind::TooMuchAfterEnd);
  EXPECT_TRUE(kind.Is(ErrorKind::TooMuchAfterEnd));
  Error wrapped = Error::Wrap("scan", Error::Wrap("read tar", kind));
  EXPECT_TRUE(wrapped.Is(ErrorKind::TooMuchAfterEnd));
  EXPECT_EQ(wrapped.message(), "scan: read tar: too much");
}

}  // namespace
}  // namespace zpa

#include "io/bounded_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "io/fault_env.h"
#include "io/temp_dir_test.h"

namespace zpa {
namespace {

using BoundedReadTest = zpa::testing::TempDirTest;

void append(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A file is taken up to its bound and refused one byte past it, in the
// bound's words, under its path or the name the caller gives; a file larger
// than one read chunk is bounded the same.
TEST_F(BoundedReadTest, TakesUpToTheBoundAndRefusesPastIt) {
  const struct {
    const char* label;
    size_t size;
    uint64_t most;
    std::string_view name;
    bool taken;
  } cases[] = {
      {"empty", 0, 0, "", true},
      {"empty, bound 10", 0, 10, "", true},
      {"one over a bound of 0", 1, 0, "", false},
      {"under", 9, 10, "", true},
      {"exactly at", 10, 10, "", true},
      {"one over", 11, 10, "", false},
      {"one over, named", 11, 10, "trust/policy.json", false},
      {"many chunks, exactly at", 200000, 200000, "", true},
      {"many chunks, one over", 200001, 200000, "", false},
      {"far over", 200000, 1000, "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string data(c.size, 'a');
    if (c.size > 1) data[c.size / 2] = '\0';
    const std::string path = tmp_.Write("f", data);
    Result<std::string> got = ReadBounded(DefaultEnv(), path, c.most, LastLink::Refuse, c.name);
    if (c.taken) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, data);
      continue;
    }
    ASSERT_FALSE(got);
    const std::string name = c.name.empty() ? path : std::string(c.name);
    EXPECT_EQ(got.error().message(), name + " is larger than " + std::to_string(c.most) + " bytes");
    EXPECT_TRUE(got.error().Is(ErrorKind::TooLarge));
    EXPECT_FALSE(got.error().IsNotFound());
  }
}

// What is not there, or not a regular file of its own, is refused as
// File::OpenRegular refuses it, never as too large.
TEST_F(BoundedReadTest, OpensOnlyRegularFiles) {
  const std::string file = tmp_.Write("file", "hello");
  tmp_.Mkdir("dir");
  tmp_.Symlink(file, "link");
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);

  Result<std::string> missing = ReadBounded(DefaultEnv(), At("nope"), 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + At("nope") + ": no such file or directory");
  EXPECT_TRUE(missing.error().IsNotFound());
  EXPECT_FALSE(missing.error().Is(ErrorKind::TooLarge));

  for (const char* name : {"dir", "fifo", "link"}) {
    SCOPED_TRACE(name);
    Result<std::string> got = ReadBounded(DefaultEnv(), At(name), 10);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), At(name) + " is not a regular file");
  }
  Result<std::string> followed = ReadBounded(DefaultEnv(), At("link"), 10, LastLink::Follow);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(*followed, "hello");
  // A link followed is bounded by what it reaches, and named as the caller
  // named the link.
  Result<std::string> over = ReadBounded(DefaultEnv(), At("link"), 4, LastLink::Follow);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), At("link") + " is larger than 4 bytes");
}

// The size at opening is no promise: a file that grows while it is read is
// read to its end, and refused once it passes the bound.
TEST_F(BoundedReadTest, FileGrowingWhileRead) {
  const struct {
    const char* label;
    std::string_view grown;
    bool taken;
  } cases[] = {
      {"grows within the bound", "bb", true},
      {"grows to the bound", "bbbbb", true},
      {"grows past the bound", "bbbbbb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = tmp_.Write("grows", "aaaaa");
    FaultEnv env;
    env.Fail(FaultKind::Read, 1, 0, "/grows").Before([&] { append(path, c.grown); });
    Result<std::string> got = ReadBounded(env, path, 10);
    if (c.taken) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, "aaaaa" + std::string(c.grown));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), path + " is larger than 10 bytes");
    }
  }
}

// A failed read or close is the answer, whatever the size; a close that
// fails comes before the bound.
TEST_F(BoundedReadTest, ReportsFailedReadsAndCloses) {
  const std::string small = tmp_.Write("small", "abc");
  const std::string big = tmp_.Write("big", "abcdef");
  const struct {
    const char* label;
    FaultKind kind;
    std::string path;
    std::string message;
  } cases[] = {
      {"read", FaultKind::Read, small, "read " + small + ": input/output error"},
      {"close", FaultKind::Close, small, "close " + small + ": input/output error"},
      {"close of one too large", FaultKind::Close, big, "close " + big + ": input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FaultEnv env;
    env.Fail(c.kind, 1, EIO);
    Result<std::string> got = ReadBounded(env, c.path, 5);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(got.error().SysErrno(), EIO);
    EXPECT_FALSE(got.error().Is(ErrorKind::TooLarge));
  }
}

// Into a buffer: the bytes from the file's position to its end, in a buffer
// of the bound plus one that is never moved; past the bound is refused
// under the file's path or the given name.
TEST_F(BoundedReadTest, IntoABuffer) {
  const struct {
    const char* label;
    std::string data;
    size_t skip;  // read before, so the file's position is here
    std::string_view name;
    std::optional<std::string> want;  // nothing: refused as too large
  } cases[] = {
      {"exactly at", "0123456789", 0, "", "0123456789"},
      {"one over", "0123456789x", 0, "", std::nullopt},
      {"one over, named", "0123456789x", 0, "key", std::nullopt},
      {"from the position", "ab0123456789", 2, "", "0123456789"},
      {"empty", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = tmp_.Write("into", c.data);
    Result<File> file = File::OpenRead(DefaultEnv(), path);
    ASSERT_TRUE(file);
    char skipped[8];
    if (c.skip > 0) {
      ASSERT_EQ(*file->Read(skipped, c.skip), c.skip);
    }
    std::vector<char> buf;
    Result<size_t> n = ReadBoundedInto(*file, buf, 10, c.name);
    EXPECT_EQ(buf.size(), 11u);
    EXPECT_TRUE(file->IsOpen());
    if (c.want) {
      ASSERT_TRUE(n) << n.error().message();
      EXPECT_EQ(std::string(buf.data(), *n), *c.want);
    } else {
      ASSERT_FALSE(n);
      const std::string name = c.name.empty() ? path : std::string(c.name);
      EXPECT_EQ(n.error().message(), name + " is larger than 10 bytes");
      EXPECT_TRUE(n.error().Is(ErrorKind::TooLarge));
    }
  }
}

}  // namespace
}  // namespace zpa

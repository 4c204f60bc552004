#include "work/file_sink.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "io/fault_env.h"
#include "io/temp_dir_test.h"

namespace zpa {
namespace {

using namespace std::chrono_literals;

TEST(Stream, FileSinkBuffersUntilFlush) {
  char tmpl[] = "/tmp/zpa-stream-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  {
    auto file = File::CreateTemp(DefaultEnv(), dir, "s-", ".tmp");
    ASSERT_TRUE(file);
    FileSink sink(*file);
    std::string expect;
    // Small pieces, then one larger than the buffer, then small again.
    for (int i = 0; i < 1000; ++i) {
      std::string piece(100 + i % 7, static_cast<char>('a' + i % 26));
      ASSERT_TRUE(sink.Write(piece));
      expect += piece;
    }
    std::string big(3 << 20, 'Z');
    ASSERT_TRUE(sink.Write(big));
    expect += big;
    ASSERT_TRUE(sink.Write("tail"));
    expect += "tail";
    EXPECT_LT(Stat(DefaultEnv(), file->path())->st_size, static_cast<off_t>(expect.size()));
    ASSERT_TRUE(sink.Flush());
    EXPECT_EQ(*ReadFile(DefaultEnv(), file->path()), expect);
  }
  std::filesystem::remove_all(dir);
}

// Past a few megabytes the sink asks for write-back as it goes; the file,
// which here already held bytes when the sink began, must read back whole.
TEST(Stream, FileSinkWritesBehindFromTheFileOffset) {
  testing::TempDir dir;
  auto file = File::CreateTemp(DefaultEnv(), dir.path(), "s-", ".tmp");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Write("head"));
  std::string expect = "head";
  FileSink sink(*file);
  for (int i = 0; i < 9; ++i) {
    std::string piece((3 << 20) + i, static_cast<char>('a' + i));
    ASSERT_TRUE(sink.Write(piece));
    expect += piece;
  }
  ASSERT_TRUE(sink.Flush());
  ASSERT_TRUE(file->Sync());
  EXPECT_EQ(*ReadFile(DefaultEnv(), file->path()), expect);
}

// A sync behind the writes that fails is reported by Flush: the system tells
// a failed write-back to one sync only, so the caller's own sync may pass.
TEST(Stream, FileSinkReportsAFailedSyncBehindTheWrites) {
  testing::TempDir dir;
  FaultEnv fault;
  auto file = File::CreateTemp(fault, dir.path(), "s-", ".tmp");
  ASSERT_TRUE(file);
  FaultEnv::Fault& fail = fault.Fail(FaultKind::Sync, 1, EIO, file->path());
  {
    FileSink sink(*file);
    const std::string piece(4 << 20, 'x');
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(sink.Write(piece));
    // The sync runs on its own time; Flush serves no request still waiting.
    for (int i = 0; i < 1000 && !fail.Fired(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fail.Fired());
    Status s = sink.Flush();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().SysErrno(), EIO);
    EXPECT_NE(s.error().message().find("sync"), std::string::npos) << s.error().message();
  }
}

// Where the system gives no thread, nothing is synced behind the writes and
// the caller's own sync does it all: the bytes are the same.
TEST(Stream, FileSinkWithoutAThreadLeavesTheSyncToItsCaller) {
  testing::TempDir dir;
  FaultEnv fault;
  fault.RefuseThreads();
  FaultEnv::Fault& starts = fault.Count(FaultKind::Thread);
  auto file = File::CreateTemp(fault, dir.path(), "s-", ".tmp");
  ASSERT_TRUE(file);
  FaultEnv::Fault& syncs = fault.Count(FaultKind::Sync, file->path());
  std::string expect;
  {
    FileSink sink(*file);
    for (int i = 0; i < 10; ++i) {
      std::string piece(4 << 20, static_cast<char>('a' + i));
      ASSERT_TRUE(sink.Write(piece));
      expect += piece;
    }
    ASSERT_TRUE(sink.Flush());
  }
  EXPECT_EQ(starts.Calls(), 1);
  EXPECT_EQ(syncs.Calls(), 0);
  ASSERT_TRUE(file->Sync());
  EXPECT_EQ(syncs.Calls(), 1);
  EXPECT_EQ(*ReadFile(DefaultEnv(), file->path()), expect);
}

}  // namespace
}  // namespace zpa

#include "io/files.h"
#include "io/fault_env.h"
#include "io/temp_dir_test.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace zpa {
namespace {

using FilesTest = zpa::testing::TempDirTest;

TEST_F(FilesTest, ReadAndWriteWholeFiles) {
  std::string data(200000, 'x');
  data[12345] = '\0';
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("a"), data));
  auto back = ReadFile(DefaultEnv(), At("a"));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, data);
  auto st = Stat(DefaultEnv(), At("a"));
  ASSERT_TRUE(st);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st->st_mode & 0777, 0644u & ~mask);

  // At most limit+1 bytes, so that callers can tell "exactly" from "over".
  auto limited = ReadFileLimited(DefaultEnv(), At("a"), 1000);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 1001u);
  limited = ReadFileLimited(DefaultEnv(), At("a"), data.size());
  ASSERT_TRUE(limited);
  EXPECT_EQ(*limited, data);
}

TEST_F(FilesTest, ErrorsNameOperationAndPath) {
  auto missing = ReadFile(DefaultEnv(), At("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + At("nope") + ": no such file or directory");
  EXPECT_TRUE(missing.error().IsNotFound());

  auto dir = ReadFile(DefaultEnv(), dir_);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "read " + dir_ + ": is a directory");
  EXPECT_FALSE(dir.error().IsNotFound());

  auto st = Stat(DefaultEnv(), At("nope"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stat " + At("nope") + ": no such file or directory");
  auto lst = Lstat(DefaultEnv(), At("nope"));
  ASSERT_FALSE(lst);
  EXPECT_EQ(lst.error().message(), "lstat " + At("nope") + ": no such file or directory");

  auto list = ListDir(DefaultEnv(), At("nope"));
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().IsNotFound());

  auto rm = Remove(DefaultEnv(), At("nope"));
  ASSERT_FALSE(rm);
  EXPECT_EQ(rm.error().message(), "remove " + At("nope") + ": no such file or directory");
}

TEST_F(FilesTest, LstatDoesNotFollowLinks) {
  ASSERT_EQ(::symlink("target-missing", At("link").c_str()), 0);
  auto l = Lstat(DefaultEnv(), At("link"));
  ASSERT_TRUE(l);
  EXPECT_TRUE(S_ISLNK(l->st_mode));
  EXPECT_TRUE(Stat(DefaultEnv(), At("link")).error().IsNotFound());
}

// Only a regular file of its own opens, and nothing that is not one is
// waited on: a FIFO without a writer, a device, or a link to either.
TEST_F(FilesTest, OpenRegularNeverWaits) {
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("file"), "data"));
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(At("file").c_str(), At("to-file").c_str()), 0);
  ASSERT_EQ(::symlink(At("fifo").c_str(), At("to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", At("to-zero").c_str()), 0);
  ASSERT_TRUE(MakeDirs(DefaultEnv(), At("dir")));
  ::alarm(20);  // a blocked open ends the test binary instead of hanging it

  auto file = File::OpenRegular(DefaultEnv(), At("file"));
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);  // reads block as usual
  EXPECT_EQ(ReadRegularFile(DefaultEnv(), At("file")).value_or(""), "data");
  EXPECT_EQ(ReadRegularFile(DefaultEnv(), At("file"), 2).value_or("").size(), 3u);

  for (const std::string& path : {At("fifo"), At("to-file"), At("to-fifo"), At("to-zero"),
                                  At("dir"), std::string("/dev/null")}) {
    auto opened = File::OpenRegular(DefaultEnv(), path);
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(opened.error().message(), path + " is not a regular file");
    auto read = ReadRegularFile(DefaultEnv(), path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().message(), path + " is not a regular file");
  }
  auto missing = File::OpenRegular(DefaultEnv(), At("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + At("nope") + ": no such file or directory");
  EXPECT_TRUE(missing.error().IsNotFound());

  // A link the user names is followed, and what it reaches must be a
  // regular file, opened without waiting just the same.
  auto followed = File::OpenRegular(DefaultEnv(), At("to-file"), LastLink::Follow);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(::fcntl(followed->fd(), F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(::symlink(At("dir").c_str(), At("to-dir").c_str()), 0);
  for (const std::string& path : {At("fifo"), At("to-fifo"), At("to-zero"), At("to-dir")}) {
    auto opened = File::OpenRegular(DefaultEnv(), path, LastLink::Follow);
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(opened.error().message(), path + " is not a regular file");
  }
  ASSERT_EQ(::symlink(At("nope").c_str(), At("to-nothing").c_str()), 0);
  auto dangling = File::OpenRegular(DefaultEnv(), At("to-nothing"), LastLink::Follow);
  ASSERT_FALSE(dangling);
  EXPECT_TRUE(dangling.error().IsNotFound());
  ::alarm(0);
}

TEST_F(FilesTest, MakeDirsCreatesParentsAndRefusesFiles) {
  ASSERT_TRUE(MakeDirs(DefaultEnv(), At("a/b//c/")));
  EXPECT_TRUE(S_ISDIR(Stat(DefaultEnv(), At("a/b/c"))->st_mode));
  EXPECT_TRUE(MakeDirs(DefaultEnv(), At("a/b")));  // already there
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("f"), "x"));
  auto st = MakeDirs(DefaultEnv(), At("f/g"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "mkdir " + At("f") + ": not a directory");
}

TEST_F(FilesTest, ListDirSortsByBytes) {
  for (const char* name : {"b", "B", "a", "\xc3\xa9", "_"})
    ASSERT_TRUE(WriteFile(DefaultEnv(), At(name), ""));
  ASSERT_TRUE(MakeDirs(DefaultEnv(), At("dir")));
  auto names = ListDir(DefaultEnv(), dir_);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"B", "_", "a", "b", "dir", "\xc3\xa9"}));
}

TEST_F(FilesTest, CreateTempIsExclusivePrivateAndRandom) {
  auto a = File::CreateTemp(DefaultEnv(), dir_, ".zpa-build-", ".tmp");
  auto b = File::CreateTemp(DefaultEnv(), dir_, ".zpa-build-", ".tmp");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  std::string base = BaseName(a->path());
  EXPECT_TRUE(base.starts_with(".zpa-build-") && base.ends_with(".tmp")) << base;
  EXPECT_GT(base.size(), std::string(".zpa-build-.tmp").size());
  EXPECT_EQ(DirName(a->path()), dir_);
  EXPECT_EQ(Stat(DefaultEnv(), a->path())->st_mode & 0777, 0600u);

  ASSERT_TRUE(a->Write("hello"));
  ASSERT_TRUE(a->Sync());
  ASSERT_TRUE(a->Close());
  EXPECT_FALSE(a->IsOpen());
  EXPECT_FALSE(a->Close());  // a second close is an error, not a crash
  ASSERT_TRUE(Rename(DefaultEnv(), a->path(), At("final")));
  ASSERT_TRUE(SyncDir(DefaultEnv(), dir_));
  EXPECT_EQ(*ReadFile(DefaultEnv(), At("final")), "hello");
  ASSERT_TRUE(Chmod(DefaultEnv(), At("final"), 0644));
  EXPECT_EQ(Stat(DefaultEnv(), At("final"))->st_mode & 0777, 0644u);

  auto bad = File::CreateTemp(DefaultEnv(), At("missing"), "x-", ".tmp");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().IsNotFound());
}

TEST_F(FilesTest, FileReadsInPiecesAndMoves) {
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("r"), "abcdef"));
  auto f = File::OpenRead(DefaultEnv(), At("r"));
  ASSERT_TRUE(f);
  File g = std::move(*f);
  EXPECT_FALSE(f->IsOpen());
  char buf[4];
  EXPECT_EQ(*g.Read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(*g.Read(buf, 4), 2u);
  EXPECT_EQ(*g.Read(buf, 4), 0u);
}

// The failure of a result, without its value.
template <class T>
Status failure(const Result<T>& r) {
  if (!r) return Fail(r.error());
  return {};
}

// A File never opened has no Env: each call fails as on a closed file,
// without reaching for one, and it moves, is assigned over and dies quietly.
TEST_F(FilesTest, UnopenedFileFailsEveryCallAsClosed) {
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("r"), "abc"));
  auto src = File::OpenRead(DefaultEnv(), At("r"));
  ASSERT_TRUE(src);
  File none;
  char buf[4];
  const struct {
    const char* op;
    std::function<Status()> call;
  } cases[] = {
      {"read", [&] { return failure(none.Read(buf, 4)); }},
      {"read", [&] { return failure(none.ReadAt(buf, 4, 0)); }},
      {"seek", [&] { return failure(none.Offset()); }},
      {"stat", [&] { return failure(none.Stat()); }},
      {"write", [&] { return none.Write("x"); }},
      {"write", [&] { return none.CopyFrom(*src, 0, 3); }},
      {"sync", [&] { return none.Sync(); }},
      {"sync", [&] { return none.SyncData(); }},
      {"link", [&] { return none.LinkTemp(dir_, ".l-", ".tmp"); }},
      {"close", [&] { return none.Close(); }},
  };
  for (const auto& c : cases) {
    Status s = c.call();
    ASSERT_FALSE(s) << c.op;
    EXPECT_EQ(s.error().message(), std::string(c.op) + " : bad file descriptor");
  }
  none.StartWriteback(0, 1);  // a hint: nothing to do
  EXPECT_EQ(Names(), (std::vector<std::string>{"r"}));

  File moved = std::move(none);
  EXPECT_FALSE(moved.IsOpen());
  moved = std::move(*src);  // an open file over an unopened one
  EXPECT_EQ(*moved.Read(buf, 4), 3u);
  moved = File();  // and back: the open one is closed
  EXPECT_FALSE(moved.IsOpen());
}

// In the kernel between files, through memory into a pipe; either way the
// source's position stays and a source that ends early is an error.
TEST_F(FilesTest, CopyFromCopiesARange) {
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("src"), data));
  auto src = File::OpenRead(DefaultEnv(), At("src"));
  ASSERT_TRUE(src);
  char first;
  ASSERT_EQ(*src->Read(&first, 1), 1u);

  auto out = File::CreateTemp(DefaultEnv(), dir_, "copy-", "");
  ASSERT_TRUE(out);
  int64_t last = 0;
  ASSERT_TRUE(out->CopyFrom(*src, 1000, 250000, [&](int64_t n) { last = n; }));
  EXPECT_EQ(last, 250000);
  EXPECT_EQ(ReadFile(DefaultEnv(), out->path()).value_or(""), data.substr(1000, 250000));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  File reader(DefaultEnv(), fds[0], "pipe"), writer(DefaultEnv(), fds[1], "pipe");
  ASSERT_TRUE(writer.CopyFrom(*src, 5, 1000));
  std::string got(1000, '\0');
  ASSERT_EQ(*reader.Read(got.data(), got.size()), 1000u);
  EXPECT_EQ(got, data.substr(5, 1000));

  char second;
  ASSERT_EQ(*src->Read(&second, 1), 1u);
  EXPECT_EQ(second, data[1]);

  Status early = out->CopyFrom(*src, 299990, 20);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "read " + At("src") + ": unexpected end of file");
}

TEST_F(FilesTest, LockDirExcludesOtherProcesses) {
  auto lock = LockDir(DefaultEnv(), dir_);
  ASSERT_TRUE(lock) << lock.error().message();
  // flock locks belong to the open file description, so a child process
  // opening the directory itself must see it held.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto other = LockDir(DefaultEnv(), dir_, false);
    ::_exit(!other && other.error().SysErrno() == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(lock->Close());
  EXPECT_TRUE(LockDir(DefaultEnv(), dir_, false));
}

// A temporary file stays pending until renamed or removed, even closed; the
// cleanup removes exactly the pending ones.
TEST_F(FilesTest, PendingTempFilesAreRemovedOnRequest) {
  RemovePendingTempFiles(DefaultEnv());  // forget those of earlier tests
  auto kept = File::CreateTemp(DefaultEnv(), dir_, ".k-", ".tmp");
  auto renamed = File::CreateTemp(DefaultEnv(), dir_, ".r-", ".tmp");
  auto removed = File::CreateTemp(DefaultEnv(), dir_, ".x-", ".tmp");
  auto closed = File::CreateTemp(DefaultEnv(), dir_, ".c-", ".tmp");
  ASSERT_TRUE(kept && renamed && removed && closed);
  ASSERT_TRUE(Rename(DefaultEnv(), renamed->path(), At("final")));
  ASSERT_TRUE(Remove(DefaultEnv(), removed->path()));
  ASSERT_TRUE(WriteFile(DefaultEnv(), removed->path(), "someone else's file of that name"));
  ASSERT_TRUE(closed->Close());
  ASSERT_TRUE(WriteFile(DefaultEnv(), renamed->path(), "someone else's file of that name"));
  {
    // A rename that fails leaves the file pending.
    FaultEnv fault;
    fault.Fail(FaultKind::Rename, 1, EIO);
    ASSERT_FALSE(Rename(fault, kept->path(), At("other")));
  }
  RemovePendingTempFiles(DefaultEnv());
  EXPECT_EQ(Names().size(), 3u);
  EXPECT_TRUE(Stat(DefaultEnv(), At("final")));
  EXPECT_TRUE(Stat(DefaultEnv(), renamed->path()));
  EXPECT_TRUE(Stat(DefaultEnv(), removed->path()));
  RemovePendingTempFiles(DefaultEnv());  // a second call finds nothing left to do
  EXPECT_EQ(Names().size(), 3u);
}

// Many temporary files at once are all tracked, also past the first few
// hundred, and a slot given back serves a later file.
TEST_F(FilesTest, EveryPendingTempFileOfManyIsRemoved) {
  RemovePendingTempFiles(DefaultEnv());
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    auto file = File::CreateTemp(DefaultEnv(), dir_, ".m-", ".tmp");
    ASSERT_TRUE(file) << file.error().message();
    paths.push_back(file->path());
  }
  // Every third one renamed into place: no longer pending, its slot free.
  for (size_t i = 0; i < paths.size(); i += 3) {
    ASSERT_TRUE(Rename(DefaultEnv(), paths[i], At("final-" + std::to_string(i))));
  }
  for (int i = 0; i < 50; ++i) {
    auto file = File::CreateTemp(DefaultEnv(), dir_, ".n-", ".tmp");
    ASSERT_TRUE(file) << file.error().message();
  }
  RemovePendingTempFiles(DefaultEnv());
  for (const std::string& name : Names()) {
    EXPECT_TRUE(name.starts_with("final-")) << name;
  }
  EXPECT_EQ(Names().size(), 100u);
}

// A signal that ends the process may be handled while another thread goes
// on making temporary files: every one it makes once the cleanup has begun
// is removed too, so none outlives the process. (In a child process: the
// refusal lasts until the process ends.)
TEST_F(FilesTest, TempFilesMadeWhileTheCleanupRunsAreRemovedToo) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::thread maker([&] {
      while (!stop.load()) {
        if (File::CreateTemp(DefaultEnv(), dir_, ".t-", ".tmp")) made.fetch_add(1);
      }
    });
    while (made.load() < 50) std::this_thread::yield();
    RefuseNewTempFiles();
    RemovePendingTempFiles(DefaultEnv());
    // The thread makes more after the cleanup, before the process ends.
    const int before = made.load();
    while (made.load() < before + 50) std::this_thread::yield();
    stop.store(true);
    maker.join();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Names(), std::vector<std::string>{});
}

// An unnamed file shows in its directory only once linked, and is then
// pending like any temporary file until renamed.
TEST_F(FilesTest, UnnamedFileIsPendingOnceLinked) {
  RemovePendingTempFiles(DefaultEnv());
  auto file = File::CreateUnnamed(DefaultEnv(), dir_, ".u-", ".tmp");
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->Write("data"));
  EXPECT_TRUE(Names().empty());
  ASSERT_TRUE(file->LinkTemp(dir_, ".u-", ".tmp"));
  EXPECT_EQ(Names(), (std::vector<std::string>{BaseName(file->path())}));
  EXPECT_EQ(ReadFile(DefaultEnv(), file->path()).value_or(""), "data");
  RemovePendingTempFiles(DefaultEnv());
  EXPECT_TRUE(Names().empty());
}

TEST(Paths, CleanJoinDirBase) {
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
    const char* base;
  };
  const Case cases[] = {
      {"", ".", ".", "."},          {"a", "a", ".", "a"},
      {"a/b", "a/b", "a", "b"},     {"a//b/../c/", "a/c", "a/c", "c"},
      {"/", "/", "/", "/"},         {"/a", "/a", "/", "a"},
      {"/../x", "/x", "/", "x"},    {"../../a/./b", "../../a/b", "../../a", "b"},
      {"a/../..", "..", ".", ".."}, {"./", ".", ".", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(DirName(c.in), c.dir) << c.in;
    EXPECT_EQ(BaseName(c.in), c.base) << c.in;
  }
  EXPECT_EQ(BaseName("a/b/"), "b");
  EXPECT_EQ(JoinPath("a/", "/b"), "a/b");
  EXPECT_EQ(JoinPath("/", "b"), "/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(JoinPath("a", ""), "a");
}

TEST(Paths, AbsolutePathUsesWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(*AbsolutePath(DefaultEnv(), "x/../y/"), CleanPath(std::string(cwd) + "/y"));
  EXPECT_EQ(*AbsolutePath(DefaultEnv(), ""), CleanPath(cwd));
  EXPECT_EQ(*AbsolutePath(DefaultEnv(), "/a/./b/.."), "/a");
}

}  // namespace
}  // namespace zpa

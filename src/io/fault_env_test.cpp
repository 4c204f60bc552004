#include "io/fault_env.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>

#include <gtest/gtest.h>

#include "io/env_wrapper.h"
#include "io/files.h"
#include "io/temp_dir_test.h"

namespace zpa {
namespace {

using FaultEnvTest = zpa::testing::TempDirTest;

// The chosen call of a kind on a matching path fails, in the words of the
// real failure; other paths and other calls go through.
TEST_F(FaultEnvTest, FailsTheNthMatchingCall) {
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("a"), "aaa"));
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("b"), "bbb"));
  FaultEnv fault;
  FaultEnv::Fault& eio = fault.Fail(FaultKind::Read, 2, EIO, "/b");
  ASSERT_TRUE(ReadFile(fault, At("a")));  // another path: not counted
  EXPECT_EQ(eio.Calls(), 0);
  auto f = File::OpenRead(fault, At("b"));
  ASSERT_TRUE(f);
  char buf[2];
  ASSERT_TRUE(f->Read(buf, 2));
  auto second = f->Read(buf, 2);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "read " + At("b") + ": input/output error");
  EXPECT_EQ(second.error().SysErrno(), EIO);
  EXPECT_TRUE(eio.Fired());
  EXPECT_EQ(*f->Read(buf, 2), 1u);  // the third call reads again
}

// A close that fails still releases the descriptor.
TEST_F(FaultEnvTest, FailedCloseReleasesTheDescriptor) {
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("a"), "aaa"));
  FaultEnv fault;
  fault.Fail(FaultKind::Close, 1, EIO);
  auto f = File::OpenRead(fault, At("a"));
  ASSERT_TRUE(f);
  const int fd = f->fd();
  EXPECT_EQ(f->Close().error().message(), "close " + At("a") + ": input/output error");
  EXPECT_FALSE(f->IsOpen());
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

// Each kind of call of the file layer can be failed, with the message the
// system's refusal would give, and nothing of the failed call happens.
TEST_F(FaultEnvTest, EveryKindFailsWithTheSystemsWords) {
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("a"), "aaa"));
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("b"), "bbb"));
  const struct {
    FaultKind kind;
    std::function<Status(Env&)> call;
    std::string message;
    std::string pathPart = "";
  } cases[] = {
      {FaultKind::Create, [&](Env& env) { return WriteFile(env, At("c"), "x"); },
       "open " + At("c")},
      {FaultKind::Write, [&](Env& env) { return WriteFile(env, At("c"), "x"); },
       "write " + At("c")},
      {FaultKind::Sync, [&](Env& env) { return SyncDir(env, dir_); }, "sync " + dir_},
      {FaultKind::Chmod, [&](Env& env) { return Chmod(env, At("a"), 0600); }, "chmod " + At("a")},
      {FaultKind::Rename, [&](Env& env) { return Rename(env, At("a"), At("d")); },
       "rename " + At("a") + " " + At("d")},
      {FaultKind::Remove, [&](Env& env) { return Remove(env, At("b")); }, "remove " + At("b")},
      {FaultKind::MakeDir, [&](Env& env) { return MakeDirs(env, At("e/f")); }, "mkdir " + At("e"),
       At("e")},
      {FaultKind::Lock,
       [&](Env& env) -> Status {
         auto lock = LockDir(env, dir_);
         if (!lock) return Fail(lock.error());
         return {};
       },
       "lock " + dir_},
      {FaultKind::List,
       [&](Env& env) -> Status {
         auto names = ListDir(env, dir_);
         if (!names) return Fail(names.error());
         return {};
       },
       "open " + dir_},
  };
  for (const auto& c : cases) {
    for (bool wrapped : {false, true}) {
      // A wrapper around the FaultEnv passes the call on: it fails the same.
      FaultEnv fault;
      EnvWrapper wrapper(fault);
      fault.Fail(c.kind, 1, ENOSPC, c.pathPart);
      Status s = c.call(wrapped ? static_cast<Env&>(wrapper) : fault);
      ASSERT_FALSE(s) << c.message << (wrapped ? ", wrapped" : "");
      EXPECT_EQ(s.error().message(), c.message + ": no space left on device");
    }
  }
  // Only the file whose write failed was made.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c"}));
  for (const auto& c : cases) EXPECT_TRUE(c.call(DefaultEnv())) << c.message;
}

// Several faults live on one Env: each counts its own calls; an action runs
// just before its call; a call that several faults match fails with the
// error of one that has one.
TEST_F(FaultEnvTest, SeveralFaultsAndActionsAtOnce) {
  FaultEnv fault;
  int before = 0;
  FaultEnv::Fault& counted = fault.Count(FaultKind::Create);
  FaultEnv::Fault& second = fault.Fail(FaultKind::Create, 2, 0, "/y").Before([&] { ++before; });
  FaultEnv::Fault& third = fault.Fail(FaultKind::Create, 3, EDQUOT);
  ASSERT_TRUE(WriteFile(fault, At("x"), "1"));
  ASSERT_TRUE(WriteFile(fault, At("y"), "2"));
  EXPECT_EQ(before, 0);
  // The third call is the second on "/y": its action runs, and the other
  // fault fails it.
  Status s = WriteFile(fault, At("y"), "3");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().SysErrno(), EDQUOT);
  EXPECT_EQ(before, 1);
  EXPECT_TRUE(second.Fired());
  EXPECT_TRUE(third.Fired());
  ASSERT_TRUE(WriteFile(fault, At("z"), "4"));
  EXPECT_EQ(counted.Calls(), 4);
  EXPECT_EQ(tmp_.Read("y"), "2");
  EXPECT_FALSE(counted.Fired());
}

// What the FaultEnv does not change reaches its base, and what it pins
// reaches a wrapper around it.
TEST(FaultEnv, PassesOnWhatItDoesNotChange) {
  Env& base = DefaultEnv();
  FaultEnv fault;
  EnvWrapper wrapper(fault);
  for (Env* env : {static_cast<Env*>(&fault), static_cast<Env*>(&wrapper)}) {
    EXPECT_EQ(env->CurrentDir(), base.CurrentDir());
    EXPECT_EQ(env->PageSize(), base.PageSize());
    EXPECT_EQ(env->IsTerminal(-1), false);
    const std::tm here = env->LocalTime(86400 * 365);
    const std::tm there = base.LocalTime(86400 * 365);
    EXPECT_EQ(here.tm_year, there.tm_year);
    EXPECT_EQ(here.tm_yday, there.tm_yday);
    EXPECT_EQ(here.tm_gmtoff, there.tm_gmtoff);
    const auto before = base.MonotonicNow();
    EXPECT_GE(env->MonotonicNow(), before);
    EXPECT_GE(env->Now(), base.Now() - 1);
  }
  const auto pinned = std::chrono::steady_clock::time_point(std::chrono::hours(5));
  fault.PinMonotonic(pinned);
  fault.PinClock(1234);
  fault.PinCores(5);
  EXPECT_EQ(wrapper.MonotonicNow(), pinned);
  EXPECT_EQ(wrapper.Now(), 1234);
  EXPECT_EQ(wrapper.Cores(), 5u);
}

// Threads are refused all at once or one chosen start; every start counts.
TEST(FaultEnv, RefusesThreadsAndPinsCores) {
  FaultEnv fault;
  EXPECT_EQ(fault.Cores(), DefaultEnv().Cores());
  fault.PinCores(3);
  EXPECT_EQ(fault.Cores(), 3u);
  FaultEnv::Fault& starts = fault.Count(FaultKind::Thread);
  fault.Fail(FaultKind::Thread, 2, EAGAIN);
  int ran = 0;
  auto start = [&] {
    SysResult<std::thread> thread = fault.StartThread([&] { ++ran; });
    if (!thread) return thread.error();
    thread->join();
    return 0;
  };
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(start(), EAGAIN);  // the second
  EXPECT_EQ(start(), 0);
  fault.RefuseThreads();
  EXPECT_EQ(start(), EAGAIN);
  fault.RefuseThreads(false);
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(starts.Calls(), 5);
}

}  // namespace
}  // namespace zpa

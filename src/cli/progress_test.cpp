/*
 * Tests ProgressLine against a monotonic clock pinned through FaultEnv and moved by hand, so each
 * Update sees an exact elapsed time. The throttling, percentage and rate can then be checked byte
 * for byte.
 */
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <sstream>

#include "io/fault_env.h"

namespace zpa {
namespace {

using namespace std::chrono_literals;

// The line's clock, moved by hand.
struct FakeClock {
  FaultEnv env;
  ProgressLine::Clock::time_point now{};
  FakeClock() { env.PinMonotonic(now); }
  FakeClock& operator+=(ProgressLine::Clock::duration d) {
    now += d;
    env.PinMonotonic(now);
    return *this;
  }
};

TEST(ProgressLine, QuietForASecondThenThrottledAndErased) {
  FakeClock clock;
  std::ostringstream out;
  {
    ProgressLine line(clock.env, "building", &out);
    clock += 900ms;
    line.Update(10, 100);
    EXPECT_EQ(out.str(), "") << "a short job shows nothing";

    // At exactly one second the quiet start is over. 3 MiB of 12 gives 3*100/12 = 25%, and 3 MiB
    // over 1 s gives 3.0 MiB/s.
    clock += 100ms;
    line.Update(3 << 20, 12 << 20);
    EXPECT_EQ(out.str(), "\r\x1b[Kbuilding 3.0 MiB of 12.0 MiB (25%), 3.0 MiB/s");

    out.str("");
    clock += 50ms;
    // Only 50 ms have passed since the last drawing, under the 100 ms between redraws.
    line.Update(4 << 20, 12 << 20);
    EXPECT_EQ(out.str(), "") << "redrawn at most ten times a second";
    clock += 50ms;
    line.Update(12 << 20, 12 << 20);
    // 12 MiB over 1.1 s is about 10.9 MiB/s.
    EXPECT_EQ(out.str(), "\r\x1b[Kbuilding 12.0 MiB of 12.0 MiB (100%), 10.9 MiB/s");
    out.str("");
  }
  EXPECT_EQ(out.str(), "\r\x1b[K") << "the line is erased at the end";
}

TEST(ProgressLine, DrawsNothingWithoutATerminal) {
  FakeClock clock;
  ProgressLine line(clock.env, "verifying", nullptr);
  clock += 5s;
  line.Update(1, 2);
  line.Erase();  // nothing to do, nothing to crash on

  std::ostringstream err;
  auto onStderr = ProgressLine::OnStandardError(DefaultEnv(), "verifying", err);
  onStderr.Update(1, 2);
  // The stream is an ostringstream, not std::cerr, so OnStandardError draws nothing whatever the
  // terminal.
  EXPECT_EQ(err.str(), "") << "a stream that is not standard error is never a terminal";
}

}  // namespace
}  // namespace zpa

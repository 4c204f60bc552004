#include "work/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "work/worker.h"

namespace zpa {
namespace {

// Hands out its bytes a few at a time, then fails (or ends) at `failAt`.
class ScriptedSource : public Source {
 public:
  ScriptedSource(std::string data, size_t most, std::optional<size_t> failAt = std::nullopt)
      : data_(std::move(data)), most_(most), failAt_(failAt) {}
  Result<size_t> Read(char* buf, size_t n) override {
    ++reads;
    if (failAt_ && pos_ >= *failAt_) return Fail("disk on fire");
    size_t end = failAt_ ? *failAt_ : data_.size();
    size_t take = std::min({n, most_, end - pos_});
    data_.copy(buf, take, pos_);
    pos_ += take;
    return take;
  }
  size_t pos() const { return pos_; }
  int reads = 0;

 private:
  std::string data_;
  size_t most_;
  std::optional<size_t> failAt_;
  size_t pos_ = 0;
};

std::string Numbers(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += std::to_string(i) + ",";
  s.resize(n);
  return s;
}

// Reads everything in pieces of `piece`; the failure, if any, after it.
std::pair<std::string, std::optional<std::string>> Drain(Source& src, size_t piece) {
  std::string out(piece, '\0'), got;
  for (;;) {
    auto n = src.Read(out.data(), out.size());
    if (!n) return {got, n.error().message()};
    if (*n == 0) return {got, std::nullopt};
    got.append(out.data(), *n);
  }
}

// Runs the reader's thread for the length of a test.
struct Running {
  explicit Running(ReadAhead& ahead)
      : thread(DefaultEnv(), "read ahead",
               {[&ahead] { ahead.Run(); }, [&ahead] { ahead.Stop(); }}) {}
  void join() { (void)thread.Stop(); }
  Worker thread;
};

TEST(ReadAhead, HandsOutTheSameBytesAndEndsAsTheSourceDoes) {
  const std::string data = Numbers(300000);
  struct Case {
    size_t sourceMost, chunk, chunks, piece;
  };
  for (const Case& c :
       {Case{1000, 4096, 2, 100}, Case{70000, 1024, 1, 5000}, Case{7, 64, 4, 1 << 20}}) {
    ScriptedSource src(data, c.sourceMost);
    ReadAhead ahead(src, c.chunk, c.chunks);
    Running running(ahead);
    auto [got, failure] = Drain(ahead, c.piece);
    EXPECT_EQ(got, data);
    EXPECT_FALSE(failure);
    char b;
    EXPECT_EQ(ahead.Read(&b, 1).value_or(99), 0u);  // the end repeats
  }
}

TEST(ReadAhead, FailureComesAfterTheBytesBeforeIt) {
  const std::string data = Numbers(50000);
  ScriptedSource src(data, 999, 30001);
  ReadAhead ahead(src, 4096, 3);
  Running running(ahead);
  auto [got, failure] = Drain(ahead, 777);
  EXPECT_EQ(got, data.substr(0, 30001));
  EXPECT_EQ(failure, "disk on fire");
  char b;
  EXPECT_FALSE(ahead.Read(&b, 1));  // and repeats
}

TEST(ReadAhead, StopLeavesTheSourceToBeReadDirectly) {
  const std::string data = Numbers(1 << 20);
  ScriptedSource src(data, 4096);
  ReadAhead ahead(src, 4096, 2);
  Running running(ahead);
  char buf[10];
  ASSERT_EQ(ahead.Read(buf, sizeof buf).value_or(0), sizeof buf);
  running.join();
  // At most the chunks in flight were read ahead: memory and reading stay bounded.
  EXPECT_LE(src.pos(), 4u * 4096);
  const size_t at = src.pos();
  auto left = ahead.Drop();
  ASSERT_TRUE(left);
  EXPECT_EQ(static_cast<size_t>(left->dropped), at - sizeof buf);
  EXPECT_FALSE(left->ended);
  auto n = ahead.Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), data.substr(at, *n));
}

// An exception on the reading thread (memory running out, say) reaches the
// reader as a failure instead of ending the process.
TEST(ReadAhead, AnExceptionOnTheThreadIsAFailure) {
  struct Throwing : Source {
    Result<size_t> Read(char*, size_t) override { throw std::bad_alloc(); }
  } src;
  ReadAhead ahead(src, 4096, 2);
  Running running(ahead);
  char b;
  auto n = ahead.Read(&b, 1);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message().rfind("read ahead: ", 0), 0u) << n.error().message();
}

// Companion bytes are taken on the reading thread and given, in order, on
// the thread that reads, threaded or in place, the dropped chunks' included.
TEST(ReadAhead, GivesCompanionBytesOnTheReadingThreadInOrder) {
  const std::string data = Numbers(100000);
  for (bool threaded : {true, false}) {
    ScriptedSource src(data, 3000);
    int taken = 0;
    std::string given;
    bool elsewhere = false;
    const auto reader = std::this_thread::get_id();
    ReadAhead ahead(src, 4096, 3,
                    {.take = [&] { return std::to_string(taken++) + ","; },
                     .give = [&](std::string side) -> Status {
                       elsewhere |= std::this_thread::get_id() != reader;
                       given += side;
                       return {};
                     }});
    Running running(ahead);
    if (!threaded) running.join();
    char buf[5000];
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ahead.Read(buf, sizeof buf));
    running.join();
    ASSERT_TRUE(ahead.Drop());
    std::string expected;
    for (int i = 0; i < taken; ++i) expected += std::to_string(i) + ",";
    EXPECT_EQ(given, expected) << threaded;
    EXPECT_FALSE(elsewhere) << threaded;
  }
}

// A source in parts, as a gzip stream is in members: a read never runs past
// the end of a part, and the end is told either with the part's last bytes
// or (`lateEnd`) by one more read that gives nothing. A part "FAIL" fails.
class PartsSource : public Source {
 public:
  PartsSource(std::vector<std::string> parts, bool lateEnd)
      : parts_(std::move(parts)), lateEnd_(lateEnd) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (ended_) {
      ended_ = false;
      pos_ = 0;
      if (++part_ == parts_.size()) return 0;
    }
    if (part_ == parts_.size()) return 0;
    entered = std::max(entered, part_);
    const std::string& part = parts_[part_];
    if (part == "FAIL") return Fail("cut member");
    size_t take = std::min({n, size_t{700}, part.size() - pos_});
    part.copy(buf, take, pos_);
    pos_ += take;
    ended_ = pos_ == part.size() && (!lateEnd_ || take == 0);
    return take;
  }
  bool AtPartEnd() const { return ended_; }
  size_t entered = 0;  // the last part read from

 private:
  std::vector<std::string> parts_;
  bool lateEnd_;
  size_t part_ = 0, pos_ = 0;
  bool ended_ = false;
};

// The thread never reads the part after the one the reader stops in, however
// far ahead it may read otherwise; a reader that goes on gets every part in
// order, the failure of a later one where it comes.
TEST(ReadAhead, ReadsTheNextPartOnlyForAReaderThatGoesOn) {
  const std::string first = Numbers(3000), second = Numbers(1500);
  for (bool lateEnd : {false, true}) {
    {
      PartsSource src({first, second, "FAIL"}, lateEnd);
      ReadAhead ahead(src, 1024, 8, {}, [&src] { return src.AtPartEnd(); });
      Running running(ahead);
      std::string got(first.size(), '\0');
      for (size_t at = 0; at < got.size();) {
        auto n = ahead.Read(got.data() + at, got.size() - at);
        ASSERT_TRUE(n && *n > 0) << lateEnd;
        at += *n;
      }
      EXPECT_EQ(got, first);
      running.join();
      EXPECT_EQ(src.entered, 0u) << lateEnd;
      auto left = ahead.Drop();
      ASSERT_TRUE(left);
      EXPECT_EQ(left->dropped, 0) << lateEnd;
      EXPECT_FALSE(left->failure) << lateEnd;
      // In place, the reader goes on into the next part.
      auto [rest, failure] = Drain(ahead, 100);
      EXPECT_EQ(rest, second) << lateEnd;
      EXPECT_EQ(failure, "cut member") << lateEnd;
    }
    PartsSource src({first, second, "", second}, lateEnd);
    ReadAhead ahead(src, 1024, 8, {}, [&src] { return src.AtPartEnd(); });
    Running running(ahead);
    auto [got, failure] = Drain(ahead, 333);
    EXPECT_EQ(got, first + second + second) << lateEnd;
    EXPECT_FALSE(failure) << lateEnd;
  }
}

}  // namespace
}  // namespace zpa

#include "work/worker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/stream.h"
#include "io/fault_env.h"
#include "work/read_ahead.h"

namespace zpa {
namespace {

class TextSource : public Source {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    const size_t take = std::min(n, text_.size() - pos_);
    text_.copy(buf, take, pos_);
    pos_ += take;
    return take;
  }

 private:
  std::string text_;
  size_t pos_ = 0;
};

// With a thread or without one (the Env refuses it), a read-ahead hands out
// the same bytes and a finite body runs to its end.
TEST(Worker, WithoutAThreadTheWorkIsDoneInPlace) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += std::to_string(i) + ",";
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "threaded");
    FaultEnv env;
    env.RefuseThreads(refuse);
    TextSource src(text);
    ReadAhead ahead(src, 4096, 2);
    Worker worker(env, "read ahead", {[&] { ahead.Run(); }, [&] { ahead.Stop(); }});
    EXPECT_EQ(worker.Threaded(), !refuse);
    std::string got, piece(1000, '\0');
    for (;;) {
      Result<size_t> n = ahead.Read(piece.data(), piece.size());
      ASSERT_TRUE(n);
      if (*n == 0) break;
      got.append(piece, 0, *n);
    }
    EXPECT_TRUE(worker.Stop());
    EXPECT_EQ(got, text);

    int sum = 0;
    {
      Worker finite(env, "sum",
                    {[&] {
                       for (int i = 1; i <= 100; ++i) sum += i;
                     },
                     {}});
      EXPECT_TRUE(finite.Stop());
    }
    EXPECT_EQ(sum, 5050);
  }
}

// An exception that leaves the body, on a thread or in place, becomes the
// failure Stop reports (again on a second call) instead of ending the process.
TEST(Worker, AnExceptionBecomesAnError) {
  for (bool refuse : {false, true}) {
    FaultEnv env;
    env.RefuseThreads(refuse);
    Worker worker(env, "job", {[] { throw std::runtime_error("out of luck"); }, {}});
    Status stopped = worker.Stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "job: out of luck");
    EXPECT_FALSE(worker.Stop());
    ASSERT_TRUE(worker.Failure());
  }
}

}  // namespace
}  // namespace zpa

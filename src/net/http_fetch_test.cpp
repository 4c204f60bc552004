#include "net/http_fetch.h"

#include <gtest/gtest.h>

#include <limits>

namespace zpa {
namespace {

TEST(HttpFetch, HttpURLs) {
  for (const char* good : {"http://127.0.0.1:8080/", "https://store.example.org/apps/"}) {
    EXPECT_TRUE(IsHttpURL(good)) << good;
  }
  for (const char* bad : {"", "ftp://host/", "file:///etc/", "http://", "http:///x", "HTTP//x",
                          "store.example.org/", "javascript:alert(1)"}) {
    EXPECT_FALSE(IsHttpURL(bad)) << bad;
  }
}

// Every fetch has a total time: the stall window --timeout allows, slack,
// and the size limit at the slowest honest rate, rounded up; an absurd limit
// neither overflows nor lifts it past a day, and no window is no limit.
TEST(HttpFetch, DeadlineFromLimits) {
  struct Case {
    int64_t maxBytes;
    int stallSeconds;
    int64_t want;
  };
  const Case cases[] = {
      {0, 30, 30 + 30},
      {1, 3, 3 + 30 + 1},
      {int64_t{100} << 20, 3, 3 + 30 + 1600},
      {(int64_t{100} << 20) + 1, 3, 3 + 30 + 1601},
      {int64_t{256} << 20, 3600, 3600 + 30 + 4096},
      {std::numeric_limits<int64_t>::max(), 30, 24 * 3600},
      {-1, 0, 1 + 30},
  };
  for (const Case& c : cases) {
    FetchLimits limits;
    limits.MaxBytes = c.maxBytes;
    limits.StallSeconds = c.stallSeconds;
    EXPECT_EQ(FetchDeadlineSeconds(limits), c.want)
        << c.maxBytes << " bytes, " << c.stallSeconds << " s";
  }
}

}  // namespace
}  // namespace zpa

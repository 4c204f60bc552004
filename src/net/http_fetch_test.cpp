#include "net/http_fetch.h"

#include <gtest/gtest.h>

namespace zpa {
namespace {

TEST(HttpFetch, URLsAndPaths) {
  for (const char* good : {"http://127.0.0.1:8080/", "https://store.example.org/apps/"}) {
    EXPECT_TRUE(IsHttpURL(good)) << good;
  }
  for (const char* bad : {"", "ftp://host/", "file:///etc/", "http://", "http:///x", "HTTP//x",
                          "store.example.org/", "javascript:alert(1)"}) {
    EXPECT_FALSE(IsHttpURL(bad)) << bad;
  }
  EXPECT_EQ(EncodeURLPath("packages/com.example.notes-1.2.0.zpa"),
            "packages/com.example.notes-1.2.0.zpa");
  EXPECT_EQ(EncodeURLPath("a b/c?d#e%f"), "a%20b/c%3Fd%23e%25f");
  EXPECT_EQ(EncodeURLPath("\xc3\xa9"), "%C3%A9");
}

}  // namespace
}  // namespace zpa

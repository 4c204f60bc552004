/*
 * Tests the bounded reads: readLimited must return the data when it is no longer than the limit
 * and fail when it is one byte longer, whatever size hint it gets, and both readers must pass a
 * source's read error through unchanged.
 */
#include <gtest/gtest.h>

#include "core/stream.h"
#include "verify/entries.h"

namespace zpa {
namespace {

TEST(ReadLimited, TakesExactlyTheLimit) {
  struct Case {
    std::string data;
    int64_t limit;
    bool ok;
  };
  // The 200000-byte cases run past the 64 KiB chunk, so the buffer has to grow when the hint is
  // too small.
  const Case cases[] = {{"", 0, true},
                        {"abc", 3, true},
                        {"abcd", 3, false},
                        {std::string(200000, 'x'), 200000, true},
                        {std::string(200001, 'x'), 200000, false}};
  // The size a header gives only sizes the buffer: a wrong one, too small,
  // too large or negative, changes nothing.
  for (const Case& c : cases) {
    const auto size = static_cast<int64_t>(c.data.size());
    // A hint of 1 << 40 is harmless because readLimited reserves at most limit + 1 bytes.
    for (int64_t expected : {int64_t{0}, int64_t{-5}, size / 2, size, size + 1, int64_t{1} << 40}) {
      StringSource in(c.data);
      auto got = readLimited(in, c.limit, expected);
      ASSERT_EQ(got.has_value(), c.ok) << c.data.size() << "/" << c.limit << "/" << expected;
      if (c.ok) {
        EXPECT_EQ(*got, c.data);
      } else {
        EXPECT_EQ(got.error().message(), "package metadata is too large");
      }
    }
  }
}

// A source that fails after a few bytes.
class FailingSource : public Source {
 public:
  // The first call yields one byte and every later call fails, so the error comes after some data
  // has already been taken.
  Result<size_t> Read(char* buf, size_t n) override {
    if (given_) return Fail("read tar: unexpected EOF");
    given_ = true;
    buf[0] = 'x';
    return n > 0 ? 1 : 0;
  }

 private:
  bool given_ = false;
};

TEST(HashReader, DigestsTheStream) {
  StringSource in("abc");
  auto digest = hashReader(in);
  ASSERT_TRUE(digest);
  EXPECT_EQ(HexDigest(*digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  FailingSource failing;
  EXPECT_EQ(hashReader(failing).error().message(), "read tar: unexpected EOF");
  FailingSource failingMeta;
  EXPECT_EQ(readLimited(failingMeta, 10).error().message(), "read tar: unexpected EOF");
}

}  // namespace
}  // namespace zpa

#include "codec/parallel_gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "codec/deflate_into.h"
#include "codec/gzip.h"
#include "codec/gzip_stream_test.h"
#include "codec/tar.h"
#include "io/fault_env.h"

namespace zpa {
namespace {

constexpr size_t kBlock = ParallelGzipWriter::kBlockSize;

// Compressible text with some noise, so that blocks differ and matches
// reach back across block boundaries.
std::string sampleData(size_t size, uint32_t seed = 12345) {
  std::string data(size, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245 + 12345;
    data[i] = static_cast<char>("abcdefgh\n"[(x >> 16) % 9]);
  }
  return data;
}

// Compresses `data` written in pieces of `piece` bytes.
std::string compress(std::string_view data, unsigned threads, size_t piece) {
  StringSink sink;
  ParallelGzipWriter gz(DefaultEnv(), sink, 6, threads);
  for (size_t i = 0; i < data.size(); i += piece) {
    EXPECT_TRUE(gz.Write(data.substr(i, piece)));
  }
  EXPECT_TRUE(gz.Close());
  return sink.out;
}

uint32_t le32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

Result<std::string> decompress(std::string_view data) {
  StringSource src(data);
  GzipReader gz(src);
  std::string out;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    auto n = gz.Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

// The same bytes whatever the number of threads and however the input is cut
// into writes, and they decompress (CRC-32 and length checked) to the input.
TEST(ParallelGzip, OutputIndependentOfThreadsAndWrites) {
  const size_t sizes[] = {0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock, 7 * kBlock + 4321};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string data = sampleData(size);
    const std::string one = compress(data, 1, size + 1);
    EXPECT_EQ(compress(data, 4, 70001), one);
    EXPECT_EQ(compress(data, 2, 1 << 20), one);
    ASSERT_GE(one.size(), 18u);
    EXPECT_EQ(one.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    // The trailer: zlib's CRC-32 of the input, and its length.
    EXPECT_EQ(le32(one, one.size() - 8),
              ::crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    EXPECT_EQ(le32(one, one.size() - 4), static_cast<uint32_t>(size));
    auto back = decompress(one);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, data);
  }
}

// A package-like stream: a tar archive of mixed entries built with one and
// with four threads gives the same file.
TEST(ParallelGzip, TarStreamSameWithOneAndFourThreads) {
  auto build = [](unsigned threads) {
    StringSink sink;
    ParallelGzipWriter gz(DefaultEnv(), sink, 6, threads);
    TarWriter tar(gz);
    for (int i = 0; i < 24; ++i) {
      std::string body = sampleData(static_cast<size_t>(i) * 7919, static_cast<uint32_t>(i));
      EXPECT_TRUE(tar.BeginFile("dir/file" + std::to_string(i), body.size(), 0644));
      EXPECT_TRUE(tar.Write(body));
      EXPECT_TRUE(tar.EndFile());
    }
    EXPECT_TRUE(tar.Close());
    EXPECT_TRUE(gz.Close());
    return sink.out;
  };
  const std::string one = build(1);
  EXPECT_EQ(build(4), one);
  EXPECT_TRUE(decompress(one));
}

// Priming each block with the window before it keeps the output close to
// that of a single deflate stream.
TEST(ParallelGzip, SizeCloseToSingleStream) {
  const std::string data = sampleData(16 * kBlock);
  testing::GzipStream single(6);
  single.Add(data);
  const std::string plain = single.Finish();
  const std::string parallel = compress(data, 2, data.size());
  EXPECT_LE(parallel.size(), plain.size() + plain.size() / 100);
}

// Bytes that deflate cannot shrink are stored: no larger than the input but
// for the framing, the same with any number of threads, and the compressible
// blocks around them are still deflated.
TEST(ParallelGzip, RandomBlocksStored) {
  std::string noise(4 * kBlock, '\0');
  uint64_t x = 88172645463325252ULL;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  const std::string stored = compress(noise, 2, noise.size());
  EXPECT_LE(stored.size(), noise.size() + 18 + 4 * 24);
  const std::string mixed = sampleData(2 * kBlock) + noise + sampleData(2 * kBlock, 7);
  const std::string one = compress(mixed, 1, mixed.size());
  EXPECT_EQ(compress(mixed, 4, 70001), one);
  EXPECT_LT(one.size(), noise.size() + 2 * kBlock);  // the text at most halved
  auto back = decompress(one);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, mixed);
}

// Fails every write once `limit` bytes have been taken.
class FailingSink : public Sink {
 public:
  explicit FailingSink(size_t limit) : limit_(limit) {}
  Status Write(std::string_view data) override {
    if (taken_ + data.size() > limit_) return Fail("write out.zpa: no space left on device");
    taken_ += data.size();
    return {};
  }

 private:
  size_t limit_;
  size_t taken_ = 0;
};

// The sink's error comes back unchanged (from Write or from Close), and
// again on every later call; closing after a failure does not hang.
TEST(ParallelGzip, SinkFailureSurfacesUnchanged) {
  const std::string data = sampleData(20 * kBlock);
  for (size_t limit : {size_t{0}, size_t{5}, size_t{100000}, size_t{10000000}}) {
    SCOPED_TRACE(limit);
    FailingSink sink(limit);
    ParallelGzipWriter gz(DefaultEnv(), sink, 6, 3);
    Status st;
    for (size_t i = 0; i < data.size() && st; i += 50000)
      st = gz.Write(std::string_view(data).substr(i, 50000));
    Status closed = gz.Close();
    if (limit >= 10000000) {
      EXPECT_TRUE(st);
      EXPECT_TRUE(closed);
      continue;
    }
    Status first = st ? closed : st;
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "write out.zpa: no space left on device");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), first.error().message());
    EXPECT_FALSE(gz.Write("x"));
  }
}

// A compressor that zlib refuses (a level out of range) fails on the
// compressing threads, or on the calling thread when the stream is a single
// block or no thread starts: the failure comes back from Write or Close and
// again from every later call, and no block is written.
TEST(ParallelGzip, DeflateErrorSurfaces) {
  const std::string data = sampleData(12 * kBlock);
  for (size_t size : {size_t{100}, data.size()}) {
    for (unsigned threads : {1u, 3u}) {
      for (bool refuse : {false, true}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, threads " + std::to_string(threads) +
                     (refuse ? ", refused" : ""));
        FaultEnv env;
        env.RefuseThreads(refuse);
        StringSink sink;
        ParallelGzipWriter gz(env, sink, 10, threads);
        Status st = gz.Write(std::string_view(data).substr(0, size));
        Status closed = gz.Close();
        Status first = st ? closed : st;
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().message(), "gzip: stream error");
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().message(), "gzip: stream error");
        EXPECT_FALSE(gz.Write("x"));
        EXPECT_LE(sink.out.size(), 10u);  // the header at most
      }
    }
  }
}

// Where the system gives no thread, the calling thread compresses; where it
// gives fewer than asked for, those that started do: the same bytes as with
// every thread, and a thread is asked for once.
TEST(ParallelGzip, NoThreadsSameBytes) {
  const std::string data = sampleData(5 * kBlock + 99);
  const std::string expected = compress(data, 2, data.size());
  const struct {
    int refusedStart;  // the start refused (from 1), or 0 for every one
    int starts;        // the starts asked for
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE("refused start " + std::to_string(c.refusedStart));
    FaultEnv env;
    if (c.refusedStart == 0) env.RefuseThreads();
    else env.Fail(FaultKind::Thread, c.refusedStart, EAGAIN);
    FaultEnv::Fault& starts = env.Count(FaultKind::Thread);
    StringSink sink;
    ParallelGzipWriter gz(env, sink, 6, 3);
    ASSERT_TRUE(gz.Write(data));
    ASSERT_TRUE(gz.Close());
    EXPECT_EQ(sink.out, expected);
    EXPECT_EQ(starts.Calls(), c.starts);
  }
}

// Output that outgrows the room it starts with comes out whole: the same
// bytes, after a sync flush and after the finish, as with room enough.
TEST(ParallelGzip, OutputRoomGrows) {
  const std::string data = sampleData(2 * kBlock + 99);
  auto deflateAll = [&](size_t room) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out;
    std::string input = data;
    zs.next_in = reinterpret_cast<Bytef*>(input.data());
    zs.avail_in = static_cast<uInt>(kBlock);
    EXPECT_EQ(DeflateInto(zs, Z_SYNC_FLUSH, out, room), Z_OK);
    zs.avail_in = static_cast<uInt>(input.size() - kBlock);
    EXPECT_EQ(DeflateInto(zs, Z_FINISH, out, room), Z_STREAM_END);
    deflateEnd(&zs);
    return out;
  };
  const std::string ample = deflateAll(4 * kBlock);
  EXPECT_EQ(deflateAll(1000), ample);
  EXPECT_EQ(deflateAll(1), ample);
}

// A writer dropped with blocks still queued stops its threads cleanly.
TEST(ParallelGzip, DestroyedWithoutClose) {
  StringSink sink;
  {
    ParallelGzipWriter gz(DefaultEnv(), sink, 6, 2);
    ASSERT_TRUE(gz.Write(sampleData(9 * kBlock)));
  }
}

}  // namespace
}  // namespace zpa

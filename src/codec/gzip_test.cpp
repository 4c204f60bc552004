#include "codec/gzip.h"
#include "codec/gzip_stream_test.h"
#include "codec/parallel_gzip.h"
#include "io/files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <vector>

namespace zpa {
namespace {

std::string compress(std::string_view data) {
  StringSink sink;
  ParallelGzipWriter gz(DefaultEnv(), sink, 6, 1);
  EXPECT_TRUE(gz.Write(data));
  EXPECT_TRUE(gz.Close());
  return sink.out;
}

// Hands out at most `most` bytes per read, so that any part of a stream can
// be split across reads.
class TrickleSource : public Source {
 public:
  TrickleSource(std::string_view data, size_t most) : data_(data), most_(most) {}
  Result<size_t> Read(char* buf, size_t n) override {
    size_t take = std::min({n, most_, data_.size()});
    std::copy_n(data_.data(), take, buf);
    data_.remove_prefix(take);
    return take;
  }
  size_t Left() const { return data_.size(); }

 private:
  std::string_view data_;
  size_t most_;
};

// Reads the whole stream in small pieces, from a source that gives at most
// `trickle` bytes at a time.
Result<std::string> decompress(std::string_view data, size_t piece = 1000,
                               size_t trickle = std::string_view::npos) {
  TrickleSource src(data, trickle);
  GzipReader gz(src);
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    auto n = gz.Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

std::string sampleData(size_t size) {
  std::string data(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245 + 12345;
    // Compressible but not trivially so.
    data[i] = static_cast<char>("abcdefgh\n"[(x >> 16) % 9]);
  }
  return data;
}

TEST(Gzip, EmptyContentIsAValidMember) {
  std::string out = compress("");
  EXPECT_EQ(out.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  auto back = decompress(out);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, "");
}

// The member of `data` with an extra field, a file name, a comment and a
// header CRC.
std::string flaggedMember(std::string_view data) {
  std::string plain = compress(data);
  std::string flagged("\x1f\x8b\x08\x1e\x01\x02\x03\x04\x00\x03", 10);
  flagged += std::string(
      "\x04\x00"
      "abcd",
      6);
  flagged += std::string("name.tar\0", 9);
  flagged += std::string("a comment\0", 10);
  uint32_t hcrc = static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(flagged.data()),
                                                static_cast<uInt>(flagged.size())));
  flagged += static_cast<char>(hcrc & 0xff);
  flagged += static_cast<char>((hcrc >> 8) & 0xff);
  flagged += plain.substr(10);
  return flagged;
}

// What zlib's own gzip decoding makes of one member, in the reader's words.
Result<std::string> zlibDecompress(std::string_view data) {
  z_stream zs{};
  gz_header head{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  inflateGetHeader(&zs, &head);
  std::string out(128 * 1024, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  std::string msg = zs.msg ? zs.msg : "";
  out.resize(zs.total_out);
  const bool inHeader = head.done != 1;
  inflateEnd(&zs);
  if (rc == Z_STREAM_END) return out;
  if (rc != Z_DATA_ERROR) return Fail("gzip: unexpected EOF");
  if (!inHeader) return Fail("gzip: " + msg);
  return Fail(msg == "incorrect header check" ? "gzip: invalid header"
                                              : "gzip: invalid header: " + msg);
}

// Damage inside the deflate data, in zlib's words. Our inflater tells fewer
// kinds of it apart than zlib, and notices some a few symbols later: where
// zlib names such damage, ours may give another of these words.
bool isDeflateDamage(const std::string& message) {
  static const std::set<std::string> kWords = {
      "gzip: invalid block type",
      "gzip: invalid stored block lengths",
      "gzip: too many length or distance symbols",
      "gzip: invalid code lengths set",
      "gzip: invalid bit length repeat",
      "gzip: invalid code -- missing end-of-block",
      "gzip: invalid literal/lengths set",
      "gzip: invalid distances set",
      "gzip: invalid literal/length code",
      "gzip: invalid distance code",
      "gzip: invalid distance too far back",
  };
  return kWords.contains(message);
}

// Stored, fixed and dynamic blocks: random bytes, a short text and a long one.
std::string mixedMember() {
  std::string random(40000, '\0');
  uint32_t x = 99;
  for (char& c : random) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  testing::GzipStream gz(6);
  gz.Add(random);
  gz.Add("short");
  gz.Add(sampleData(30000));
  return gz.Finish();
}

TEST(Gzip, ReaderJudgesDamageAsZlibDoes) {
  const std::string member = flaggedMember(sampleData(3000));
  // Whole, and a few bytes at a time so that header, deflate data and
  // trailer are split anywhere.
  std::vector<size_t> trickles = {std::string_view::npos, 1, 3};
  auto same = [&](const std::string& input, const std::string& label) {
    auto theirs = zlibDecompress(input);
    for (size_t trickle : trickles) {
      auto ours = decompress(input, 100, trickle);
      ASSERT_EQ(ours.has_value(), theirs.has_value()) << label << ", trickle " << trickle;
      if (ours) {
        EXPECT_EQ(*ours, *theirs) << label;
      } else {
        const std::string& mine = ours.error().message();
        const std::string& zlibs = theirs.error().message();
        if (isDeflateDamage(zlibs)) {
          EXPECT_TRUE(isDeflateDamage(mine)) << mine << " for " << zlibs << ", " << label;
        } else {
          EXPECT_EQ(mine, zlibs) << label << ", trickle " << trickle;
        }
      }
    }
  };
  for (size_t cut = 0; cut < member.size(); ++cut)
    same(member.substr(0, cut), "cut at " + std::to_string(cut));
  // Every byte damaged; also cut short, so that a damaged trailer ends after
  // its CRC.
  trickles = {std::string_view::npos, 3};
  for (size_t at = 0; at < member.size(); ++at) {
    std::string damaged = member;
    damaged[at] ^= 0x55;
    same(damaged, "damage at " + std::to_string(at));
    same(damaged.substr(0, member.size() - 2), "damage at " + std::to_string(at) + ", cut");
  }
  const std::string mixed = mixedMember();
  trickles = {std::string_view::npos, 999};
  for (size_t at = 0; at < mixed.size(); at += at + 40 < mixed.size() ? 127 : 1) {
    same(mixed.substr(0, at), "mixed, cut at " + std::to_string(at));
    std::string damaged = mixed;
    damaged[at] ^= 0x21;
    same(damaged, "mixed, damage at " + std::to_string(at));
  }
}

TEST(Gzip, ReaderJoinsMembersAndAcceptsHeaderFlags) {
  std::string a = compress("first part, ");
  std::string flagged = flaggedMember("second part");
  for (size_t trickle : {std::string_view::npos, size_t{1}}) {
    auto joined = decompress(a + flagged, 1000, trickle);
    ASSERT_TRUE(joined) << joined.error().message();
    EXPECT_EQ(*joined, "first part, second part");
  }

  // Zero bytes after the last member are padding.
  auto padded = decompress(a + std::string(1000, '\0'));
  ASSERT_TRUE(padded) << padded.error().message();
  EXPECT_EQ(*padded, "first part, ");
}

TEST(Gzip, ReaderErrors) {
  std::string good = compress(sampleData(100000));
  std::string badCrc = good;
  badCrc[badCrc.size() - 6] ^= 0x55;
  std::string badMethod = good;
  badMethod[2] = 7;
  std::string tar(1024, '\0');
  tar.replace(0, 9, "manifest.");
  struct Case {
    const char* label;
    std::string input;
    const char* message;
  };
  const Case cases[] = {
      {"empty", "", "gzip: unexpected EOF"},
      {"uncompressed tar", tar, "gzip: invalid header"},
      {"text", "hello, world\n", "gzip: invalid header"},
      {"method", badMethod, "gzip: invalid header: unknown compression method"},
      {"header cut", good.substr(0, 5), "gzip: unexpected EOF"},
      {"data cut", good.substr(0, good.size() / 2), "gzip: unexpected EOF"},
      {"trailer cut", good.substr(0, good.size() - 3), "gzip: unexpected EOF"},
      {"crc", badCrc, "gzip: incorrect data check"},
      {"length", good.substr(0, good.size() - 1) + "\x7f", "gzip: incorrect length check"},
      {"garbage after member", good + "junk", "gzip: invalid data after compressed stream"},
      {"second member cut", good + good.substr(0, 20), "gzip: unexpected EOF"},
  };
  for (const Case& c : cases) {
    auto out = decompress(c.input);
    ASSERT_FALSE(out) << c.label;
    EXPECT_EQ(out.error().message(), c.message) << c.label;
  }
}

TEST(Gzip, DataAfterTheLastMemberIsJudgedOnlyWhenMoreIsAsked) {
  std::string input = compress("abc") + "junk";
  StringSource src(input);
  GzipReader gz(src);
  char buf[3];
  auto n = gz.Read(buf, 3);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string(buf, *n), "abc");
  auto more = gz.Read(buf, 3);
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().message(), "gzip: invalid data after compressed stream");
}

TEST(Gzip, NonGzipFailsOnFirstRead) {
  StringSource src("PK\x03\x04 not gzip at all");
  GzipReader gz(src);
  char buf[1];
  auto n = gz.Read(buf, 1);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "gzip: invalid header");
  EXPECT_FALSE(gz.Read(buf, 1));  // stays failed
}

// Hands out one byte per read and fails any read past `end`: a reader that
// asks for nothing beyond its member never sees the failure.
class FencedSource : public Source {
 public:
  FencedSource(std::string_view data, size_t end) : data_(data), end_(end) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (at_ >= end_) return Fail("read past the member");
    if (n == 0 || at_ == data_.size()) return 0;
    buf[0] = data_[at_++];
    return 1;
  }

 private:
  std::string_view data_;
  size_t end_;
  size_t at_ = 0;
};

// Reads the first `head` bytes of the stream, then finishes the member.
Status readThenFinish(Source& src, size_t head, int64_t limit) {
  GzipReader gz(src);
  std::string buf(head, '\0');
  size_t have = 0;
  while (have < head) {
    auto n = gz.Read(buf.data() + have, head - have);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail("ended early");
    have += *n;
  }
  return gz.FinishMember(limit);
}

// A stream of `text` followed by `zeros` zero bytes, as a tar archive ends.
std::string paddedMember(std::string_view text, uint64_t zeros) {
  testing::GzipStream gz;
  gz.Add(text);
  gz.AddZeros(zeros);
  return gz.Finish();
}

TEST(Gzip, FinishMemberChecksTheTrailerAndReadsNoFurther) {
  const std::string text = sampleData(5000);
  const std::string member = paddedMember(text, 10240);
  const std::string followed = member + "junk that must never be read";
  // Finished after all, part or none of its content; the next bytes are junk.
  for (size_t head : {size_t{0}, size_t{1}, text.size(), text.size() + 10240}) {
    FencedSource src(followed, member.size());
    Status st = readThenFinish(src, head, 1 << 20);
    EXPECT_TRUE(st) << head << ": " << st.error().message();
  }
  std::string badCrc = member;
  badCrc[member.size() - 8] ^= 1;
  std::string badLength = member;
  badLength[member.size() - 1] ^= 1;
  for (const auto& [input, message] : {std::pair{badCrc, "gzip: incorrect data check"},
                                       std::pair{badLength, "gzip: incorrect length check"}}) {
    StringSource src(input);
    Status st = readThenFinish(src, text.size(), 1 << 20);
    ASSERT_FALSE(st) << message;
    EXPECT_EQ(st.error().message(), message);
    EXPECT_FALSE(st.error().Is(ErrorKind::TooMuchAfterEnd)) << message;
  }
  // Every cut in the last 16 bytes: deflate's end and the trailer.
  for (size_t cut = 1; cut <= 16; ++cut) {
    StringSource src(std::string_view(member).substr(0, member.size() - cut));
    Status st = readThenFinish(src, text.size(), 1 << 20);
    ASSERT_FALSE(st) << "cut " << cut;
    EXPECT_EQ(st.error().message(), "gzip: unexpected EOF") << "cut " << cut;
  }
}

TEST(Gzip, FinishMemberRefusesALongRest) {
  const std::string text = "end of the archive";
  const int64_t limit = 1 << 20;
  const std::string padded = paddedMember(text, limit);
  StringSource exact(padded);
  EXPECT_TRUE(readThenFinish(exact, text.size(), limit));

  // Refused after little more than the limit has been inflated.
  const std::string bomb = paddedMember(text, uint64_t{64} << 20);
  TrickleSource src(bomb, 4096);
  GzipReader gz(src);
  char buf[64];
  ASSERT_TRUE(gz.Read(buf, text.size()));
  Status st = gz.FinishMember(limit);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "gzip: more than 1048576 bytes after the end of the archive");
  // Told apart by its kind, also once wrapped, and still when read again.
  EXPECT_TRUE(Error::Wrap("read tar", st.error()).Is(ErrorKind::TooMuchAfterEnd));
  auto again = gz.Read(buf, 1);
  ASSERT_FALSE(again);  // stays failed
  EXPECT_TRUE(again.error().Is(ErrorKind::TooMuchAfterEnd));
  EXPECT_GT(src.Left(), bomb.size() / 2);
}

// Reads `input` to its end through sources that cut it everywhere, then asks
// for more: every read after the first error repeats that error, and nothing
// reads outside the reader's buffer (the sanitizer build checks that).
void expectOneStickyEnd(const std::string& input, const std::string& label,
                        std::vector<size_t> trickles = {std::string_view::npos, 1, 3, 7, 8, 9,
                                                        4096}) {
  for (size_t trickle : trickles) {
    for (size_t piece : {size_t{333}, size_t{65536}}) {
      TrickleSource src(input, trickle);
      GzipReader gz(src);
      std::string space(piece, '\0');
      char* buf = space.data();
      Result<size_t> last = 0;
      for (;;) {
        last = gz.Read(buf, piece);
        if (!last || *last == 0) break;
      }
      for (int again = 0; again < 3; ++again) {
        auto more = gz.Read(buf, piece);
        ASSERT_EQ(more.has_value(), last.has_value()) << label << ", trickle " << trickle;
        if (!more) {
          EXPECT_EQ(more.error().message(), last.error().message()) << label;
          EXPECT_FALSE(gz.FinishMember(1 << 20)) << label;
        } else {
          EXPECT_EQ(*more, 0u) << label;
        }
      }
    }
  }
}

TEST(Gzip, DamagedDeflateNeverMovesTheInputWild) {
  // Found by fuzzing: the inflater fails after it has loaded bytes of an
  // earlier fill, and reports input fields that do not fit what it was given.
  auto found = ReadFile(DefaultEnv(), std::string(ZPA_SOURCE_DIR) +
                                          "/fuzz/regressions/package/gzip-skip-overflow.zpa");
  ASSERT_TRUE(found) << found.error().message();
  expectOneStickyEnd(*found, "fuzz finding");
  {
    StringSource src(*found);
    GzipReader gz(src);
    char buf[4096];
    Result<size_t> n = 0;
    while ((n = gz.Read(buf, sizeof buf)) && *n > 0) {
    }
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message(), "gzip: invalid distance too far back");
  }

  // An error in the first call: the first block of an invalid type.
  std::string first = compress("abcabcabcabcabc");
  first[10] = 0x07;
  expectOneStickyEnd(first, "first call");

  // Damage anywhere in a member of several blocks (stored, then
  // compressed), so that an error can come right after a block that ended
  // with bits held; also cut short there.
  const std::string mixed = mixedMember();
  for (size_t at = 10; at < mixed.size(); at += at < 100 || mixed.size() - at < 100 ? 3 : 997) {
    std::string damaged = mixed;
    damaged[at] ^= 0x40;
    expectOneStickyEnd(damaged, "damage at " + std::to_string(at),
                       {std::string_view::npos, 8, 9, 4096});
  }

  // A member that ends exactly where a read ends, the next member after it,
  // and every cut of the trailer across a read's edge.
  const std::string a = compress(sampleData(5000));
  const std::string b = compress("next member");
  const std::string both = a + b;
  for (size_t edge = a.size() - 12; edge <= a.size(); ++edge) {
    TrickleSource src(both, edge);
    GzipReader gz(src);
    std::string out;
    char buf[1000];
    Result<size_t> n = 0;
    while ((n = gz.Read(buf, sizeof buf)) && *n > 0) out.append(buf, *n);
    ASSERT_TRUE(n) << "edge " << edge << ": " << n.error().message();
    EXPECT_EQ(out, sampleData(5000) + "next member") << "edge " << edge;
  }
}

// ReadInMember ends a call where a member ends, with the member's last bytes
// or none, AtMemberEnd() then telling; the next call goes on with the next
// member. What follows a member is not read until then.
TEST(Gzip, ReadInMemberStopsAtEachMembersEnd) {
  const std::vector<std::string> texts = {sampleData(5000), "", sampleData(70000)};
  std::string stream;
  for (const std::string& text : texts) stream += compress(text);
  for (size_t piece : {size_t{1}, size_t{1000}, size_t{5000}, size_t{1} << 20}) {
    StringSource src(stream);
    GzipReader gz(src);
    std::vector<std::string> parts(1);
    std::string buf(piece, '\0');
    for (;;) {
      auto n = gz.ReadInMember(buf.data(), buf.size());
      ASSERT_TRUE(n) << piece << ": " << n.error().message();
      parts.back().append(buf.data(), *n);
      if (gz.AtMemberEnd()) {
        parts.emplace_back();
      } else if (*n == 0) {
        break;
      }
    }
    parts.pop_back();  // the end of the stream
    EXPECT_EQ(parts, texts) << piece;
  }

  const std::string first = compress(texts[0]);
  const std::string followed = first + "junk that must never be read";
  FencedSource src(followed, first.size());
  GzipReader gz(src);
  std::string got, buf(4096, '\0');
  while (!gz.AtMemberEnd()) {
    auto n = gz.ReadInMember(buf.data(), buf.size());
    ASSERT_TRUE(n) << n.error().message();
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, texts[0]);
}

}  // namespace
}  // namespace zpa

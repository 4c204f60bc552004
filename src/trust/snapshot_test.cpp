#include "trust/snapshot.h"

#include <gtest/gtest.h>

#include "codec/sha256.h"
#include "store/layout.h"

namespace zpa {
namespace {

const std::string kDigest = HexDigest(Sha256Of("x"));

StoreSnapshot sample() {
  StoreSnapshot s;
  s.Version = 7;
  s.SignedAt = "2026-12-17T18:00:00Z";
  s.Expires = "2027-01-16T18:00:00Z";
  s.Files = {{"packages/a-1.0.0.zpa", 1234, kDigest},
             {"index.json", 10, HexDigest(Sha256Of("index"))},
             {"icons/a.png", 0, HexDigest(Sha256Of(""))}};
  return s;
}

// A snapshot's text with `files` as the text of its files array and the
// other members as given.
std::string doc(std::string_view files, std::string_view head =
                                            "\"schema\": 1, \"version\": 3, "
                                            "\"signedAt\": \"2026-12-17T18:00:00Z\", "
                                            "\"expires\": \"2027-01-16T18:00:00Z\"") {
  return "{" + std::string(head) + ", \"files\": [" + std::string(files) + "]}";
}

std::string file(std::string_view path, std::string_view size = "1", std::string_view sha = "") {
  return "{\"path\": \"" + std::string(path) + "\", \"size\": " + std::string(size) +
         ", \"sha256\": \"" + std::string(sha.empty() ? kDigest : sha) + "\"}";
}

TEST(Snapshot, WritesSortedAndReadsBack) {
  const std::string text = SnapshotText(sample());
  EXPECT_TRUE(text.starts_with(
      "{\n  \"schema\": 1,\n  \"version\": 7,\n  \"signedAt\": \"2026-12-17T18:00:00Z\",\n"
      "  \"expires\": \"2027-01-16T18:00:00Z\",\n  \"files\": [\n    {\n      \"pat"))
      << text;
  EXPECT_EQ(text.back(), '\n');
  Result<StoreSnapshot> read = ParseSnapshot(text);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Version, 7);
  EXPECT_EQ(read->SignedAt, "2026-12-17T18:00:00Z");
  EXPECT_EQ(read->Expires, "2027-01-16T18:00:00Z");
  ASSERT_EQ(read->Files.size(), 3u);
  EXPECT_EQ(read->Files[0].Path, "icons/a.png");
  EXPECT_EQ(read->Files[1].Path, "index.json");
  EXPECT_EQ(read->Files[2].Path, "packages/a-1.0.0.zpa");
  EXPECT_EQ(read->Files[2].Size, 1234);
  EXPECT_EQ(read->Files[2].SHA256, kDigest);
  EXPECT_EQ(SnapshotText(*read), text);
}

TEST(Snapshot, AcceptsAnyOrderAndAnEmptyList) {
  EXPECT_TRUE(ParseSnapshot(doc(file("b") + ", " + file("a"))));
  EXPECT_TRUE(ParseSnapshot(doc("")));
  EXPECT_TRUE(ParseSnapshot(doc(file("trust/policy.json") + ", " + file(".well-known/x"))));
  EXPECT_TRUE(ParseSnapshot(doc(file("a"),
                                "\"signedAt\": \"2026-12-17T18:00:00Z\", \"schema\": 1, "
                                "\"expires\": \"2026-12-17T18:00:00Z\", \"version\": 1")));
}

TEST(Snapshot, RefusesMalformedInput) {
  const struct {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", "EOF"},
      {"cut short", doc(file("a")).substr(0, 40), "unexpected EOF"},
      {"an array", "[]", "snapshot must be an object, not array"},
      {"a second value", doc("") + " {}", "a second value follows the snapshot"},
      {"trailing garbage", doc("") + " x", ""},
      {"unknown member",
       doc("",
           "\"schema\": 1, \"version\": 3, \"signedAt\": \"2026-12-17T18:00:00Z\", "
           "\"expires\": \"2027-01-16T18:00:00Z\", \"extra\": 1"),
       "snapshot: unknown field \"extra\""},
      {"key in another case",
       doc("",
           "\"Schema\": 1, \"version\": 3, \"signedAt\": \"2026-12-17T18:00:00Z\", "
           "\"expires\": \"2027-01-16T18:00:00Z\""),
       "snapshot: unknown field \"Schema\""},
      {"member twice",
       doc("",
           "\"schema\": 1, \"version\": 3, \"version\": 4, \"signedAt\": "
           "\"2026-12-17T18:00:00Z\", \"expires\": \"2027-01-16T18:00:00Z\""),
       "snapshot: field \"version\" given twice"},
      {"no version",
       doc("",
           "\"schema\": 1, \"signedAt\": \"2026-12-17T18:00:00Z\", "
           "\"expires\": \"2027-01-16T18:00:00Z\""),
       "snapshot: field \"version\" is missing"},
      {"no files",
       "{\"schema\": 1, \"version\": 3, \"signedAt\": \"2026-12-17T18:00:00Z\", "
       "\"expires\": \"2027-01-16T18:00:00Z\"}",
       "snapshot: field \"files\" is missing"},
      {"schema 2",
       doc("",
           "\"schema\": 2, \"version\": 3, \"signedAt\": \"2026-12-17T18:00:00Z\", "
           "\"expires\": \"2027-01-16T18:00:00Z\""),
       "schema 2 is not supported (only 1)"},
      {"schema 1.0",
       doc("",
           "\"schema\": 1.0, \"version\": 3, \"signedAt\": \"2026-12-17T18:00:00Z\", "
           "\"expires\": \"2027-01-16T18:00:00Z\""),
       "schema must be a whole number, not 1.0"},
      {"version 0",
       doc("",
           "\"schema\": 1, \"version\": 0, \"signedAt\": \"2026-12-17T18:00:00Z\", "
           "\"expires\": \"2027-01-16T18:00:00Z\""),
       "version must be at least 1"},
      {"version as text",
       doc("",
           "\"schema\": 1, \"version\": \"3\", \"signedAt\": \"2026-12-17T18:00:00Z\", "
           "\"expires\": \"2027-01-16T18:00:00Z\""),
       "version must be a whole number, not string"},
      {"version past int64",
       doc("",
           "\"schema\": 1, \"version\": 9223372036854775808, \"signedAt\": "
           "\"2026-12-17T18:00:00Z\", \"expires\": \"2027-01-16T18:00:00Z\""),
       "version must be a whole number, not 9223372036854775808"},
      {"local time",
       doc("",
           "\"schema\": 1, \"version\": 3, \"signedAt\": \"2026-12-17T18:00:00+01:00\", "
           "\"expires\": \"2027-01-16T18:00:00Z\""),
       "signedAt: \"2026-12-17T18:00:00+01:00\" is not a UTC time such as "
       "\"2026-12-17T18:00:00Z\""},
      {"a day that does not exist",
       doc("",
           "\"schema\": 1, \"version\": 3, \"signedAt\": "
           "\"2026-12-17T18:00:00Z\", \"expires\": \"2027-02-30T18:00:00Z\""),
       "expires: \"2027-02-30T18:00:00Z\" is not a UTC time such as \"2026-12-17T18:00:00Z\""},
      {"expiry before signing",
       doc("",
           "\"schema\": 1, \"version\": 3, \"signedAt\": "
           "\"2026-12-17T18:00:00Z\", \"expires\": \"2026-12-17T17:59:59Z\""),
       "expires 2026-12-17T17:59:59Z is before signedAt 2026-12-17T18:00:00Z"},
      {"files an object", doc("").replace(doc("").find('['), 2, "{}"),
       "files must be an array, not object"},
      {"a file as text", doc("\"index.json\""), "files[0] must be an object, not string"},
      {"a file without digest", doc("{\"path\": \"a\", \"size\": 1}"),
       "files[0]: field \"sha256\" is missing"},
      {"a file with more",
       doc("{\"path\": \"a\", \"size\": 1, \"sha256\": \"" + kDigest + "\", \"mode\": 1}"),
       "files[0]: unknown field \"mode\""},
      {"empty path", doc(file("")), "files[0].path: a path must not be empty"},
      {"absolute path", doc(file("/etc/passwd")),
       "files[0].path: \"/etc/passwd\" must be relative"},
      {"dot-dot", doc(file("a/../b")),
       "files[0].path: \"a/../b\" must be clean: no empty, \".\" or \"..\" element"},
      {"leading dot-dot", doc(file("../b")),
       "files[0].path: \"../b\" must be clean: no empty, \".\" or \"..\" element"},
      {"dot", doc(file("./b")),
       "files[0].path: \"./b\" must be clean: no empty, \".\" or \"..\" element"},
      {"double slash", doc(file("a//b")),
       "files[0].path: \"a//b\" must be clean: no empty, \".\" or \"..\" element"},
      {"trailing slash", doc(file("a/")),
       "files[0].path: \"a/\" must be clean: no empty, \".\" or \"..\" element"},
      {"control character", doc(file("a\\nb")),
       "files[0].path: \"a\\nb\" holds a control character"},
      {"the snapshot itself", doc(file("trust/snapshot.json")),
       "files[0].path: \"trust/snapshot.json\" is the snapshot itself"},
      {"its signature", doc(file("trust/snapshot.json.minisig")),
       "files[0].path: \"trust/snapshot.json.minisig\" is the snapshot itself"},
      {"a long path", doc(file(std::string(4097, 'a'))),
       "files[0].path: a path must be at most 4096 bytes"},
      {"path as number", doc("{\"path\": 1, \"size\": 1, \"sha256\": \"" + kDigest + "\"}"),
       "files[0].path must be a string, not number"},
      {"listed twice", doc(file("a") + ", " + file("b") + ", " + file("a")), "a is listed twice"},
      {"negative size", doc(file("a", "-1")), "a: size must not be negative"},
      {"fractional size", doc(file("a", "1.5")), "a: size must be a whole number, not 1.5"},
      {"upper-case digest", doc(file("a", "1", std::string(64, 'A'))),
       "a: sha256 must be 64 lowercase hexadecimal digits"},
      {"short digest", doc(file("a", "1", "abc")),
       "a: sha256 must be 64 lowercase hexadecimal digits"},
      {"too large", std::string(kSnapshotMax + 1, ' '), "larger than 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<StoreSnapshot> read = ParseSnapshot(c.text);
    ASSERT_FALSE(read);
    if (!c.error.empty()) {
      EXPECT_EQ(read.error().message(), c.error);
    }
  }
}

TEST(Snapshot, UTCTimes) {
  EXPECT_EQ(FormatUTC(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatUTC(1797530400), "2026-12-17T18:00:00Z");
  EXPECT_EQ(*ParseUTC("2026-12-17T18:00:00Z"), 1797530400);
  EXPECT_EQ(*ParseUTC("2028-02-29T00:00:00Z"), *ParseUTC("2028-02-28T00:00:00Z") + kDay);
  for (const char* bad : {"2026-12-17T18:00:00", "2026-12-17 18:00:00Z", "2026-12-17T18:00:00.5Z",
                          "2026-13-01T00:00:00Z", "2026-00-01T00:00:00Z", "2027-02-29T00:00:00Z",
                          "2026-12-17T24:00:00Z", "2026-12-17T18:60:00Z", "2026-12-17T18:00:60Z",
                          "+026-12-17T18:00:00Z", "2026-12-17t18:00:00z", ""}) {
    EXPECT_FALSE(ParseUTC(bad)) << bad;
  }
}

TEST(Snapshot, Lifetimes) {
  EXPECT_EQ(*ParseSnapshotLifetime("1s"), 1);
  EXPECT_EQ(*ParseSnapshotLifetime("90m"), 5400);
  EXPECT_EQ(*ParseSnapshotLifetime("12h"), 43200);
  EXPECT_EQ(*ParseSnapshotLifetime("7d"), 7 * kDay);
  EXPECT_EQ(*ParseSnapshotLifetime("2w"), 14 * kDay);
  EXPECT_EQ(*ParseSnapshotLifetime("30d"), kSnapshotLifetimeDefault);
  EXPECT_EQ(*ParseSnapshotLifetime("3650d"), kSnapshotLifetimeMax);
  EXPECT_EQ(*ParseSnapshotLifetime("521w"), 521 * 7 * kDay);
  EXPECT_EQ(ParseSnapshotLifetime("0d").error().message(),
            "\"0d\": a snapshot must stay valid for some time");
  EXPECT_EQ(ParseSnapshotLifetime("3651d").error().message(), "\"3651d\" is longer than 3650 days");
  EXPECT_EQ(ParseSnapshotLifetime("522w").error().message(), "\"522w\" is longer than 3650 days");
  for (const char* bad : {"", "d", "7", "7D", "7y", "-7d", "+7d", " 7d", "7d ", "1.5d", "7dd",
                          "99999999999999999999d"}) {
    ASSERT_FALSE(ParseSnapshotLifetime(bad)) << bad;
    EXPECT_NE(ParseSnapshotLifetime(bad).error().message().find("is "), std::string::npos) << bad;
  }
}

TEST(Snapshot, TrustFilesHaveNoStoreKind) {
  // prune removes only files of the store's kinds: nothing in trust/.
  for (const char* path :
       {"trust/snapshot.json", "trust/snapshot.json.minisig", "trust/policy.json",
        "trust/.snapshot.json.0123456789ab.tmp", "trust/x.zpa"}) {
    EXPECT_FALSE(ClassifyStorePath(path)) << path;
  }
}

}  // namespace
}  // namespace zpa

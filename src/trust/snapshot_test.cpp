/*
 * Tests the store snapshot format: the top file's writer and parser, the head peek that signing
 * uses, UTC time and lifetime parsing, the numbering and files of bins, and that trust files have
 * no store kind. Small builders (kHead, head, doc, file, binDoc, app) put texts together from
 * valid pieces, so each refused case changes exactly one thing from a document that would
 * otherwise parse. Round trips check that writing what was read gives back the same bytes. Error
 * cases compare whole messages, so a change to a message's wording must be made here too.
 */
#include "trust/snapshot.h"

#include <gtest/gtest.h>

#include "codec/sha256.h"
#include "store/layout.h"

namespace zpa {
namespace {

// Any well-formed digest of 64 lowercase hex digits. file() uses it whenever it is given no sha,
// so only the digest cases need to spell one out.
const std::string kDigest = HexDigest(Sha256Of("x"));
// What a snapshot (or a bin) of the earlier single-file form is told with.
const std::string kSingleFile =
    "written in the earlier form that lists every file in one (schema 1), which is no longer "
    "read: sign the store again (zpapack catalog sign)";

// The files are given out of path order, so the round trip below can check that the writer sorts
// them. One file has size 0 and the empty text's digest, to show that an empty file is listed like
// any other.
StoreSnapshot sample() {
  StoreSnapshot s;
  s.Version = 7;
  s.SignedAt = "2026-12-17T18:00:00Z";
  s.Expires = "2027-01-16T18:00:00Z";
  s.Files = {{"trust/bins/32a.json", 1234, kDigest},
             {"index.json", 10, HexDigest(Sha256Of("index"))},
             {".well-known/x", 0, HexDigest(Sha256Of(""))}};
  return s;
}

// Every member but files, each valid, with signedAt before expires. The error cases edit this
// through head(), so exactly one member is wrong at a time.
constexpr std::string_view kHead =
    "\"schema\": 2, \"version\": 3, \"signedAt\": \"2026-12-17T18:00:00Z\", "
    "\"expires\": \"2027-01-16T18:00:00Z\", \"bins\": 1024";

// kHead with the text `from` (as "\"bins\": 1024") replaced by `to`.
std::string head(std::string_view from, std::string_view to) {
  std::string out(kHead);
  const size_t at = out.find(from);
  // A `from` that kHead does not hold fails the test here. Without this check, a mistyped edit
  // would quietly test the valid head and the case would pass for the wrong reason.
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return out;
  return out.replace(at, from.size(), to);
}

// A snapshot's text with `files` as the text of its files array and the
// other members as given.
std::string doc(std::string_view files, std::string_view members = kHead) {
  // Members come first and files last. Since members defaults to kHead, doc("") is a complete,
  // valid snapshot with no files.
  return "{" + std::string(members) + ", \"files\": [" + std::string(files) + "]}";
}

// The size is passed as text so cases can give "-1" or "1.5". An empty sha means kDigest, so this
// builder cannot make a file with an empty digest.
std::string file(std::string_view path, std::string_view size = "1", std::string_view sha = "") {
  return "{\"path\": \"" + std::string(path) + "\", \"size\": " + std::string(size) +
         ", \"sha256\": \"" + std::string(sha.empty() ? kDigest : sha) + "\"}";
}

TEST(Snapshot, WritesSortedAndReadsBack) {
  // The expected prefix fixes the writer's layout: two-space indent, members in this order, and
  // bins before files.
  const std::string text = SnapshotText(sample());
  EXPECT_TRUE(text.starts_with(
      "{\n  \"schema\": 2,\n  \"version\": 7,\n  \"signedAt\": \"2026-12-17T18:00:00Z\",\n"
      "  \"expires\": \"2027-01-16T18:00:00Z\",\n  \"bins\": 1024,\n  \"files\": [\n    {\n"
      "      \"pat"))
      << text;
  // The written text ends with a newline.
  EXPECT_EQ(text.back(), '\n');
  Result<StoreSnapshot> read = ParseSnapshot(text);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Schema, 2);
  EXPECT_EQ(read->Version, 7);
  EXPECT_EQ(read->SignedAt, "2026-12-17T18:00:00Z");
  EXPECT_EQ(read->Expires, "2027-01-16T18:00:00Z");
  EXPECT_EQ(read->Bins, 1024);
  ASSERT_EQ(read->Files.size(), 3u);
  // Paths are sorted by their bytes: ".well-known/x" comes before "index.json", which comes before
  // "trust/bins/32a.json", because '.' sorts before 'i' and 'i' before 't'.
  EXPECT_EQ(read->Files[0].Path, ".well-known/x");
  EXPECT_EQ(read->Files[1].Path, "index.json");
  EXPECT_EQ(read->Files[2].Path, "trust/bins/32a.json");
  EXPECT_EQ(read->Files[2].Size, 1234);
  EXPECT_EQ(read->Files[2].SHA256, kDigest);
  // Writing the parsed snapshot gives the identical text, so the written form is canonical for
  // what it holds.
  EXPECT_EQ(SnapshotText(*read), text);
}

// The parser neither requires sorted files nor a member order. An empty files array is accepted.
TEST(Snapshot, AcceptsAnyOrderAndAnEmptyList) {
  EXPECT_TRUE(ParseSnapshot(doc(file("b") + ", " + file("a"))));
  EXPECT_TRUE(ParseSnapshot(doc("")));
  EXPECT_TRUE(ParseSnapshot(doc(file("trust/policy.json") + ", " + file(".well-known/x") + ", " +
                                file("trust/bins/000.json"))));
  // Here expires equals signedAt, which is accepted. Only an expiry strictly before signing is
  // refused, as the cases below show.
  EXPECT_TRUE(ParseSnapshot(doc(file("a"),
                                "\"bins\": 1024, \"signedAt\": \"2026-12-17T18:00:00Z\", "
                                "\"schema\": 2, \"expires\": \"2026-12-17T18:00:00Z\", "
                                "\"version\": 1")));
}

TEST(Snapshot, RefusesMalformedInput) {
  // Each case is a name, a text, and either the exact message expected or an empty string, which
  // means only the failure is checked.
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
      {"unknown member", doc("", std::string(kHead) + ", \"extra\": 1"),
       "snapshot: unknown field \"extra\""},
      {"key in another case", doc("", head("\"schema\"", "\"Schema\"")),
       "snapshot: unknown field \"Schema\""},
      {"member twice", doc("", head("\"version\": 3", "\"version\": 3, \"version\": 4")),
       "snapshot: field \"version\" given twice"},
      {"no version", doc("", head("\"version\": 3, ", "")),
       "snapshot: field \"version\" is missing"},
      {"no files", "{" + std::string(kHead) + "}", "snapshot: field \"files\" is missing"},
      {"no bins", doc("", head(", \"bins\": 1024", "")), "snapshot: field \"bins\" is missing"},
      {"schema 3", doc("", head("\"schema\": 2", "\"schema\": 3")),
       "schema 3 is not supported (only 2)"},
      {"schema 2.0", doc("", head("\"schema\": 2", "\"schema\": 2.0")),
       "schema must be a whole number, not 2.0"},
      // The earlier form is told by its schema, whatever else it holds:
      // one line that says what to do.
      {"the single-file form",
       "{\"schema\": 1, \"version\": 3, \"signedAt\": \"2026-12-17T18:00:00Z\", "
       "\"expires\": \"2027-01-16T18:00:00Z\", \"files\": [" +
           file("packages/a-1.0.0.zpa") + "]}",
       kSingleFile},
      {"the single-file form, schema last",
       doc("", head("\"schema\": 2", "\"x\": 0") + ", \"schema\": 1"), kSingleFile},
      {"bins 512", doc("", head("1024", "512")), "bins 512 is not supported (only 1024)"},
      {"bins as text", doc("", head("1024", "\"1024\"")),
       "bins must be a whole number, not string"},
      {"version 0", doc("", head("\"version\": 3", "\"version\": 0")),
       "version must be at least 1"},
      {"version as text", doc("", head("\"version\": 3", "\"version\": \"3\"")),
       "version must be a whole number, not string"},
      {"version past int64", doc("", head("\"version\": 3", "\"version\": 9223372036854775808")),
       "version must be a whole number, not 9223372036854775808"},
      {"local time", doc("", head("18:00:00Z\", \"exp", "18:00:00+01:00\", \"exp")),
       "signedAt: \"2026-12-17T18:00:00+01:00\" is not a UTC time such as "
       "\"2026-12-17T18:00:00Z\""},
      {"a day that does not exist", doc("", head("2027-01-16", "2027-02-30")),
       "expires: \"2027-02-30T18:00:00Z\" is not a UTC time such as \"2026-12-17T18:00:00Z\""},
      {"expiry before signing", doc("", head("2027-01-16T18:00:00Z", "2026-12-17T17:59:59Z")),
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
  // SCOPED_TRACE names the case in any failure report. ASSERT_FALSE stops the current case before
  // error() is read on a success.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<StoreSnapshot> read = ParseSnapshot(c.text);
    ASSERT_FALSE(read);
    // Only the trailing-garbage case leaves its message unchecked.
    if (!c.error.empty()) {
      EXPECT_EQ(read.error().message(), c.error);
    }
  }
}

// The head of a snapshot, read without building it: what signing needs to
// carry an earlier form's version on, and a check to tell that form.
TEST(Snapshot, PeekReadsSchemaAndVersionOnly) {
  // Each row gives the schema and version that PeekSnapshot should report.
  const struct {
    std::string name;
    std::string text;
    int64_t schema;
    int64_t version;
  } read[] = {
      {"the current form", SnapshotText(sample()), 2, 7},
      {"the single-file form",
       "{\"schema\": 1, \"version\": 41, \"signedAt\": \"2026-12-17T18:00:00Z\", \"files\": [" +
           file("packages/a.zpa") + ", " + file("index.json") + "]}",
       1, 41},
      {"members in any order, values nested deep",
       "{\"files\": [[{\"version\": 9, \"x\": [1, {\"schema\": 5}]}]], \"version\": 12, "
       "\"schema\": 1}",
       1, 12},
      {"strings holding braces", "{\"a\": \"}]{[\", \"schema\": 1, \"version\": 2}", 1, 2},
      {"members missing", "{\"files\": []}", 0, 0},
      {"members that are no whole numbers", "{\"schema\": \"1\", \"version\": 1.5, \"more\": null}",
       0, 0},
      {"an empty object", "{}", 0, 0},
  };
  // Every row must succeed. Only top-level members count: the version 9 and schema 5 nested inside
  // files are ignored. A member that is missing or not a whole number reads as 0 instead of
  // failing.
  for (const auto& c : read) {
    SCOPED_TRACE(c.name);
    Result<SnapshotHead> got = PeekSnapshot(c.text);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Schema, c.schema);
    EXPECT_EQ(got->Version, c.version);
  }
  // PeekSnapshot still refuses text that is not one well-formed object. The texts here are empty,
  // not objects, unclosed, or have a mismatched bracket, and one lacks the colon after a member
  // name.
  for (const std::string bad :
       {"", "[]", "1", "{\"schema\": 1, \"version\": 2", "{\"files\": [1, 2}", "{\"schema\" 1}",
        "{\"files\": [\"a\"", "{\"schema\": 1, \"version\": 2, \"files\": ["}) {
    EXPECT_FALSE(PeekSnapshot(bad)) << bad;
  }
}

// FormatUTC(0) is the epoch. Because 2028 is a leap year, its February 29 is one kDay after
// February 28, while 2027-02-29 is refused. The bad forms cover a missing Z, a space instead of T,
// fractional seconds, month 13 or 0, hour 24, minute or second 60, a signed year, lowercase t and
// z, and the empty text.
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
  // A lifetime is a whole number followed by one of s, m, h, d or w. For example, 90m gives 90 ×
  // 60 = 5400 seconds and 12h gives 12 × 3600 = 43200.
  EXPECT_EQ(*ParseSnapshotLifetime("1s"), 1);
  EXPECT_EQ(*ParseSnapshotLifetime("90m"), 5400);
  EXPECT_EQ(*ParseSnapshotLifetime("12h"), 43200);
  EXPECT_EQ(*ParseSnapshotLifetime("7d"), 7 * kDay);
  EXPECT_EQ(*ParseSnapshotLifetime("2w"), 14 * kDay);
  EXPECT_EQ(*ParseSnapshotLifetime("30d"), kSnapshotLifetimeDefault);
  // 3650 days is the longest lifetime accepted. 521w is 3647 days and passes, while 522w is 3654
  // days and is refused with the day limit in the message.
  EXPECT_EQ(*ParseSnapshotLifetime("3650d"), kSnapshotLifetimeMax);
  EXPECT_EQ(*ParseSnapshotLifetime("521w"), 521 * 7 * kDay);
  // Zero is refused on its own, with a message that differs from the one for a malformed lifetime.
  EXPECT_EQ(ParseSnapshotLifetime("0d").error().message(),
            "\"0d\": a snapshot must stay valid for some time");
  EXPECT_EQ(ParseSnapshotLifetime("3651d").error().message(), "\"3651d\" is longer than 3650 days");
  EXPECT_EQ(ParseSnapshotLifetime("522w").error().message(), "\"522w\" is longer than 3650 days");
  // Refused forms include an upper-case or unknown unit, a sign, surrounding spaces, a fraction, a
  // doubled unit, and a number too large to hold.
  for (const char* bad : {"", "d", "7", "7D", "7y", "-7d", "+7d", " 7d", "7d ", "1.5d", "7dd",
                          "99999999999999999999d"}) {
    ASSERT_FALSE(ParseSnapshotLifetime(bad)) << bad;
    // Every malformed lifetime's message contains "is ", which is all this loop checks of the
    // wording.
    EXPECT_NE(ParseSnapshotLifetime(bad).error().message().find("is "), std::string::npos) << bad;
  }
}

// An id of the bin `bin` other than those in `not`, found by trying.
std::string idIn(int bin, std::string_view not_ = "") {
  // The candidates are app0, app1, and so on. The loop has no bound and returns only once an id
  // both falls in `bin` and differs from `not_`.
  for (int i = 0;; ++i) {
    std::string id = "app" + std::to_string(i);
    if (BinOf(id) == bin && id != not_) return id;
  }
}

// The bin is the first ten bits of the digest. For ca97…, 1100 1010 1001 0111 gives 1100101010,
// which is 0x32a. For 3e23…, 0011 1110 0010 0011 gives 0011111000, which is 0x0f8.
TEST(SnapshotBin, AnIdsBinIsTheFirstTenBitsOfItsSHA256) {
  // Worked out apart: sha256("a") begins ca97..., sha256("b") 3e23...
  EXPECT_EQ(BinOf("a"), 0x32a);
  EXPECT_EQ(BinOf("b"), 0x0f8);
  EXPECT_EQ(BinOf("zorva.demo.app"), 0x0ce);
  // A bin's name is exactly three lowercase hex digits, zero-padded.
  EXPECT_EQ(BinName(0x0ce), "0ce");
  EXPECT_EQ(BinName(0), "000");
  EXPECT_EQ(BinName(1023), "3ff");
  EXPECT_EQ(BinPath(0x0ce), "trust/bins/0ce.json");
  // BinOfPath gives -1 unless the path is exactly trust/bins/, three lowercase hex digits and
  // .json, with a value of at most 0x3ff. That is why 400 and fff fall outside the 1024 bins.
  const struct {
    const char* path;
    int bin;
  } paths[] = {
      {"trust/bins/0ce.json", 0x0ce},  {"trust/bins/000.json", 0},
      {"trust/bins/3ff.json", 1023},   {"trust/bins/400.json", -1},
      {"trust/bins/fff.json", -1},     {"trust/bins/0CE.json", -1},
      {"trust/bins/ce.json", -1},      {"trust/bins/00ce.json", -1},
      {"trust/bins/0g1.json", -1},     {"trust/bins/0ce.jsn", -1},
      {"trust/bins/0ce.json.tmp", -1}, {"trust/bins/0ce_json", -1},
      {"trust/bins/a/0ce.json", -1},   {"trust/bin/0ce.json", -1},
      {"x/trust/bins/0ce.json", -1},   {"trust/bins0ce.json", -1},
      {"trust/snapshot.json", -1},     {"", -1},
  };
  for (const auto& p : paths) EXPECT_EQ(BinOfPath(p.path), p.bin) << p.path;
  // For the lowest, highest and two middle bins, BinPath and BinOfPath undo each other.
  for (int bin : {0, 0x0ce, 0x32a, 1023}) EXPECT_EQ(BinOfPath(BinPath(bin)), bin);
}

// The apps of a bin as lines: "<id>: <path> <size> <sha256>, ...".
std::string listing(const std::vector<SnapshotApp>& apps) {
  // Flattens the apps into lines so two lists can be compared with one EXPECT_EQ, and a mismatch
  // prints readably. The order is kept as given.
  std::string out;
  for (const SnapshotApp& app : apps) {
    out += app.ID + ":";
    for (size_t i = 0; i < app.Files.size(); ++i) {
      const SnapshotFile& f = app.Files[i];
      out += (i ? ", " : " ") + f.Path + " " + std::to_string(f.Size) + " " + f.SHA256;
    }
    out += "\n";
  }
  return out;
}

TEST(SnapshotBin, WritesAndReadsBack) {
  SnapshotBin bin;
  // The bin is BinOf("a"), so "a" belongs in it. other and third are found by idIn to land in the
  // same bin.
  bin.Bin = BinOf("a");
  // (idIn gives "app<n>" ids: never "a".)
  const std::string other = idIn(bin.Bin, "a");
  const std::string third = idIn(bin.Bin, other);
  // The apps are not in id order, and the third has no files. The round trip shows that both facts
  // survive.
  bin.Apps = {{other, {{other + ".json", 300, kDigest}}},
              {"a",
               {{"a.json", 12, kDigest},
                {"icons/a.png", 0, HexDigest(Sha256Of(""))},
                {"packages/a-1.0.0.zpa.minisig", 310, kDigest}}},
              {third, {}}};
  const std::string text = SnapshotBinText(bin);
  EXPECT_TRUE(
      text.starts_with("{\n  \"schema\": 2,\n  \"bin\": \"32a\",\n  \"apps\": [\n    {\n"
                       "      \"id\": \"" +
                       other + "\",\n      \"files\": [\n"))
      << text;
  EXPECT_EQ(text.back(), '\n');
  // The caller passes the bin number it expects, and the parser checks it against the name written
  // in the text.
  Result<SnapshotBin> read = ParseSnapshotBin(text, 0x32a);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Bin, 0x32a);
  // The apps and their files keep their order: a bin is not sorted.
  EXPECT_EQ(listing(read->Apps), listing(bin.Apps));
  EXPECT_EQ(SnapshotBinText(*read), text);

  // A bin with no apps still writes and parses back, with Apps left empty.
  SnapshotBin empty;
  empty.Bin = 0x0f8;
  Result<SnapshotBin> none = ParseSnapshotBin(SnapshotBinText(empty), 0x0f8);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->Apps.empty());
}

// A bin's text: bin `name`, apps as given.
std::string binDoc(std::string_view apps, std::string_view name = "32a",
                   std::string_view schema = "2") {
  // The defaults build a valid bin 32a, which is BinOf("a"), so app("a", …) fits without further
  // changes.
  return "{\"schema\": " + std::string(schema) + ", \"bin\": \"" + std::string(name) +
         "\", \"apps\": [" + std::string(apps) + "]}";
}
std::string app(std::string_view id, std::string_view files) {
  return "{\"id\": \"" + std::string(id) + "\", \"files\": [" + std::string(files) + "]}";
}

// A path may appear under two different apps in one bin. Only a repeat within one app is refused
// (see "a path twice for one app" below). An app with an empty files list is accepted.
TEST(SnapshotBin, AcceptsWhatTwoAppsShare) {
  // Two rows may name one icon or one package's signature: each app lists it.
  const std::string other = idIn(0x32a, "a");
  Result<SnapshotBin> read = ParseSnapshotBin(
      binDoc(app("a", file("icons/x.png")) + ", " + app(other, file("icons/x.png"))), 0x32a);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Apps.size(), 2u);
  EXPECT_TRUE(ParseSnapshotBin(binDoc(app("a", "")), 0x32a));
}

TEST(SnapshotBin, RefusesMalformedInput) {
  // Unlike the snapshot cases, every case here states its message. Each text is parsed as bin
  // 0x32a.
  const struct {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", "EOF"},
      {"an array", "[]", "bin must be an object, not array"},
      {"a second value", binDoc("") + " {}", "a second value follows the snapshot"},
      {"the file of another bin", binDoc("", "0f8"), "bin \"0f8\" is in the file of bin \"32a\""},
      {"a bin named in capitals", binDoc("", "32A"), "bin \"32A\" is in the file of bin \"32a\""},
      {"a bin as a number", "{\"schema\": 2, \"bin\": 810, \"apps\": []}",
       "bin must be a string, not number"},
      {"an id that hashes elsewhere", binDoc(app("a", "") + ", " + app("b", "")),
       "apps[1].id \"b\" belongs in bin 0f8"},
      {"an id as a number", binDoc("{\"id\": 1, \"files\": []}"),
       "apps[0].id must be a string, not number"},
      {"a trust file", binDoc(app("a", file("a.json") + ", " + file("trust/policy.json"))),
       "\"trust/policy.json\" is a trust file, which a bin does not list"},
      {"another bin", binDoc(app("a", file("trust/bins/0f8.json"))),
       "\"trust/bins/0f8.json\" is a trust file, which a bin does not list"},
      {"the snapshot", binDoc(app("a", file("trust/snapshot.json"))),
       "apps[0].files[0].path: \"trust/snapshot.json\" is the snapshot itself"},
      {"a path twice for one app",
       binDoc(app("a", file("a.json") + ", " + file("icons/a.png") + ", " + file("a.json", "2"))),
       "a.json is listed twice"},
      {"a path not clean", binDoc(app("a", file("icons/../../a.png"))),
       "apps[0].files[0].path: \"icons/../../a.png\" must be clean: no empty, \".\" or "
       "\"..\" element"},
      {"the single-file form", binDoc("", "32a", "1"), kSingleFile},
      {"schema 3", binDoc("", "32a", "3"), "schema 3 is not supported (only 2)"},
      {"unknown member", "{\"schema\": 2, \"bin\": \"32a\", \"apps\": [], \"x\": 1}",
       "bin: unknown field \"x\""},
      {"no apps", "{\"schema\": 2, \"bin\": \"32a\"}", "bin: field \"apps\" is missing"},
      {"apps an object", "{\"schema\": 2, \"bin\": \"32a\", \"apps\": {}}",
       "apps must be an array, not object"},
      {"an app with more", binDoc("{\"id\": \"a\", \"files\": [], \"size\": 1}"),
       "apps[0]: unknown field \"size\""},
      {"an app without files", binDoc("{\"id\": \"a\"}"), "apps[0]: field \"files\" is missing"},
      {"a file without digest", binDoc(app("a", "{\"path\": \"a\", \"size\": 1}")),
       "apps[0].files[0]: field \"sha256\" is missing"},
      {"too large", std::string(kSnapshotMax + 1, ' '), "larger than 67108864 bytes"},
  };
  // "b" hashes to bin 0f8, so as the second app of bin 32a it is refused with its index. A bin may
  // list no trust file, and the snapshot's own path is refused as the snapshot itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<SnapshotBin> read = ParseSnapshotBin(c.text, 0x32a);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }
}

// ClassifyStorePath gives no kind for any path under trust/: not for a temporary name, a bin, or a
// name ending in .zpa. With no kind, none of these is a file that prune would remove.
TEST(Snapshot, TrustFilesHaveNoStoreKind) {
  // prune removes only files of the store's kinds: nothing in trust/.
  for (const char* path :
       {"trust/snapshot.json", "trust/snapshot.json.minisig", "trust/policy.json",
        "trust/.snapshot.json.0123456789ab.tmp", "trust/x.zpa", "trust/bins/0ce.json"}) {
    EXPECT_FALSE(ClassifyStorePath(path)) << path;
  }
}

}  // namespace
}  // namespace zpa

/*
 * Tests the store's index and detail files against a temporary directory. They cover the rules
 * validateStoreEntry applies and their order, the layout writeStoreJSON gives a detail file, and
 * how updateStoreIndex and the staged updates read an existing index.json of any form and rewrite
 * it. They also cover how single rows are decoded and local times formatted. Most cases compare
 * against an independent expectation: ReadStoreIndex and DecodeStoreIndex for a read,
 * storetest::ExpectedUpdate for what an update should write, and WithoutTime to blank the one
 * field that changes between runs.
 */
#include "store/index.h"

#include <re2/re2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <functional>

#include "io/files.h"
#include "manifest/paths.h"
#include "store/index_model_test.h"
#include "store/testing.h"

namespace zpa {
namespace {

using storetest::TempDirTest;

// Sixty-four lowercase hex characters, the digest form the validation cases accept; the upper-case
// and 63-character cases below differ from it in one way each.
const std::string kDigest(64, 'a');

// An entry that passes every rule checked below, so each case changes one field and sees only that
// rule fail. Its Name and Summary hold & and <, so the written JSON shows them escaped, and its
// Introduction holds non-ASCII text and a newline.
StoreEntry sampleEntry() {
  StoreEntry e;
  e.Schema = 1;
  e.ID = "zorva.demo.app";
  e.PackageID = "demo.app";
  e.Name = "Demo & Co";
  e.Summary = "Short <text>";
  e.Category = "tools";
  e.Version = "1.2.0";
  e.Author = "Ann";
  e.Developer = "Dev Ltd";
  e.Architectures = {"amd64", "arm64"};
  e.Icon = "icons/demo.app.png";
  e.Detail = "demo.app.json";
  e.Introduction = "第一行\n第二行";
  // Size 1234 and this path reappear verbatim in kSampleDetail, so any change here must be made
  // there too.
  e.Package = StorePackageRef{"packages/demo.app-1.2.0.zpa", kDigest, 1234};
  return e;
}

// Cases run in table order, each on a fresh sample. An empty message means validateStoreEntry must
// succeed; otherwise the message must match exactly, which pins down which rule fires when several
// could.
TEST(ValidateStoreEntryTest, FirstFailingRuleWins) {
  struct Case {
    const char* what;
    std::function<void(StoreEntry&)> change;
    std::string message;  // empty: valid
  };
  // 159 one-byte characters plus one three-byte UTF-8 character: 162 bytes but 160 characters.
  // Passing here and failing with one two-byte character more shows the limit counts characters,
  // not bytes.
  const std::string longName = std::string(159, 'x') + "\xe5\x90\x8d";  // 160 characters
  const Case cases[] = {
      {"sample", [](StoreEntry&) {}, ""},
      {"bad id", [](StoreEntry& e) { e.PackageID = "Demo"; }, "invalid package id \"Demo\""},
      {"id with newline", [](StoreEntry& e) { e.PackageID = "abc\n"; },
       "invalid package id \"abc\\n\""},
      {"id checked first",
       [](StoreEntry& e) {
         // Both id and name are bad, yet the id's message must come out, so the package id is
         // checked before the name.
         e.PackageID = "ab";
         e.Name = "";
       },
       "invalid package id \"ab\""},
      {"blank name", [](StoreEntry& e) { e.Name = " \t\u3000"; }, "name is required"},
      {"name invalid utf-8", [](StoreEntry& e) { e.Name = "a\xff"; }, "name is not valid UTF-8"},
      {"name of 160 characters", [&](StoreEntry& e) { e.Name = longName; }, ""},
      {"name of 161 characters", [&](StoreEntry& e) { e.Name = longName + "\xc3\xa9"; },
       "name is longer than 160 characters"},
      {"name trimmed before counting", [&](StoreEntry& e) { e.Name = "  " + longName + " "; }, ""},
      {"blank version", [](StoreEntry& e) { e.Version = ""; }, "version is required"},
      {"long version", [](StoreEntry& e) { e.Version = std::string(81, '1'); },
       "version is longer than 80 characters"},
      {"no package", [](StoreEntry& e) { e.Package.reset(); }, "package reference is required"},
      {"upper-case digest", [](StoreEntry& e) { e.Package->SHA256 = std::string(64, 'A'); },
       "package sha256 must be 64 lowercase hexadecimal characters"},
      {"short digest", [](StoreEntry& e) { e.Package->SHA256 = std::string(63, 'a'); },
       "package sha256 must be 64 lowercase hexadecimal characters"},
      {"zero size", [](StoreEntry& e) { e.Package->Size = 0; }, "package size must be positive"},
      {"negative size", [](StoreEntry& e) { e.Package->Size = -5; },
       "package size must be positive"},
      {"empty detail and icon",
       [](StoreEntry& e) {
         // Empty detail and icon pass, so these paths are optional, unlike the package reference
         // whose absence fails.
         e.Detail = "";
         e.Icon = "";
       },
       ""},
  };
  // A fresh sample for every case keeps one case's change from leaking into the next.
  for (const auto& c : cases) {
    StoreEntry e = sampleEntry();
    c.change(e);
    Status s = validateStoreEntry(e);
    if (c.message.empty()) {
      // On an unexpected failure the message is printed to show which rule fired.
      EXPECT_TRUE(s) << c.what << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s) << c.what;
      EXPECT_EQ(s.error().message(), c.message) << c.what;
    }
  }
}

// Bad paths are added from the last checked to the first. Each newly bad path must take over the
// message, which holds only if detail is checked before icon and icon before the package path.
TEST(ValidateStoreEntryTest, PathsCheckedInOrderDetailIconPackage) {
  StoreEntry e = sampleEntry();
  e.Package->Path = "../escape.zpa";
  Status packageOnly = validateStoreEntry(e);
  ASSERT_FALSE(packageOnly);
  e.Icon = "/icons/x.png";
  Status iconFirst = validateStoreEntry(e);
  ASSERT_FALSE(iconFirst);
  e.Detail = "a/./b.json";
  Status detailFirst = validateStoreEntry(e);
  ASSERT_FALSE(detailFirst);
  // Each message is the path rule's own, for the first bad path.
  EXPECT_EQ(packageOnly.error().message(), CleanPackagePath("../escape.zpa").error().message());
  // The expected words come from CleanPackagePath itself, so this test follows that rule's
  // messages rather than copying them.
  EXPECT_EQ(iconFirst.error().message(), CleanPackagePath("/icons/x.png").error().message());
  EXPECT_EQ(detailFirst.error().message(), CleanPackagePath("a/./b.json").error().message());
}

// The same blank text passes when the last argument is false and fails when it is true, so that
// argument marks the field as required.
TEST(ValidateStoreTextTest, OptionalBlankPasses) {
  EXPECT_TRUE(validateStoreText("summary", "  ", 10, false));
  EXPECT_FALSE(validateStoreText("summary", "  ", 10, true));
}

// IDs match case-sensitively: zorva.A is skipped. Of the two rows of zorva.a the first is
// returned, told apart by its Name, and an ID with no row gives nullptr.
TEST(FindStoreEntryTest, FirstExactMatch) {
  std::vector<StoreEntry> rows(3);
  rows[0].ID = "zorva.A";
  rows[1].ID = "zorva.a";
  rows[1].Name = "first";
  rows[2].ID = "zorva.a";
  const StoreEntry* found = findStoreEntry(rows, "zorva.a");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name, "first");
  EXPECT_EQ(findStoreEntry(rows, "zorva.b"), nullptr);
}

const char* const kSampleDetail = R"({
  "schema": 1,
  "id": "zorva.demo.app",
  "packageId": "demo.app",
  "name": "Demo \u0026 Co",
  "summary": "Short \u003ctext\u003e",
  "category": "tools",
  "version": "1.2.0",
  "author": "Ann",
  "developer": "Dev Ltd",
  "architectures": [
    "amd64",
    "arm64"
  ],
  "icon": "icons/demo.app.png",
  "detail": "demo.app.json",
  "introduction": "第一行\n第二行",
  "package": {
    "path": "packages/demo.app-1.2.0.zpa",
    "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "size": 1234
  }
}
)";

class StoreFilesTest : public TempDirTest {
 protected:
  // A failed read is recorded as a test failure and yields an empty string, so the caller's
  // comparison fails too instead of dereferencing an error.
  std::string Read(std::string_view name) {
    auto data = ReadFile(DefaultEnv(), At(name));
    EXPECT_TRUE(data) << data.error().message();
    return data ? *data : "";
  }
  // The text with the value of "updatedAt" replaced by T, after checking its form.
  static std::string WithoutTime(std::string text) {
    // The stamp must be a full local time with seconds, then Z or an offset such as +01:00, the
    // forms FormatLocalTime produces below. Being static, the pattern is compiled once for all
    // calls.
    static const RE2 stamp(
        R"re("updatedAt": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:Z|[+-]\d\d:\d\d))")re");
    std::string when;
    EXPECT_TRUE(RE2::PartialMatch(text, stamp, &when)) << text;
    // RE2::Replace changes only the first match, which is enough as an index carries a single
    // updatedAt.
    RE2::Replace(&text, stamp, R"("updatedAt": "T")");
    return text;
  }
};

TEST_F(StoreFilesTest, DetailFileLayout) {
  ASSERT_TRUE(writeStoreJSON(DefaultEnv(), At("demo.app.json"), sampleEntry()));
  EXPECT_EQ(Read("demo.app.json"), kSampleDetail);
  auto st = Stat(DefaultEnv(), At("demo.app.json"));
  ASSERT_TRUE(st);
  // Masking with 0777 keeps the permission bits and drops the file-type bits of st_mode.
  EXPECT_EQ(st->st_mode & 0777, 0644u);

  // A minimal entry leaves out every optional member.
  StoreEntry bare;
  // Even a bare entry keeps schema, id, packageId, name and version in the output as zero or
  // empty, while every other empty member is left out.
  bare.ID = "zorva.x";
  ASSERT_TRUE(writeStoreJSON(DefaultEnv(), At("demo.app.json"), bare));
  EXPECT_EQ(Read("demo.app.json"),
            "{\n  \"schema\": 0,\n  \"id\": \"zorva.x\",\n  \"packageId\": \"\",\n"
            "  \"name\": \"\",\n  \"version\": \"\"\n}\n");
  // Only the target is left in the directory, with nothing written beside it.
  EXPECT_EQ(Names(), std::vector<std::string>{"demo.app.json"});
}

TEST_F(StoreFilesTest, FailedWriteLeavesNothing) {
  // Writing into a directory that does not exist fails with a not-found error and leaves the
  // temporary directory empty.
  Status s = writeStoreJSON(DefaultEnv(), At("missing/index.json"), StoreIndex{});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().IsNotFound()) << s.error().message();
  EXPECT_TRUE(Names().empty());
}

TEST_F(StoreFilesTest, FirstUpdateCreatesIndex) {
  // With no index.json the update starts a fresh index: schema 1, the default store name and the
  // single row. Replaced is false and PreviousSize 0 because no earlier row existed.
  auto update = updateStoreIndex(DefaultEnv(), At("index.json"), sampleEntry());
  ASSERT_TRUE(update) << update.error().message();
  EXPECT_FALSE(update->Replaced);
  EXPECT_EQ(update->PreviousSize, 0);
  // The row in the index leaves out the package reference that the detail file of the same entry
  // carries.
  EXPECT_EQ(WithoutTime(Read("index.json")), R"({
  "schema": 1,
  "name": "Zorva 应用",
  "updatedAt": "T",
  "apps": [
    {
      "schema": 1,
      "id": "zorva.demo.app",
      "packageId": "demo.app",
      "name": "Demo \u0026 Co",
      "summary": "Short \u003ctext\u003e",
      "category": "tools",
      "version": "1.2.0",
      "author": "Ann",
      "developer": "Dev Ltd",
      "architectures": [
        "amd64",
        "arm64"
      ],
      "icon": "icons/demo.app.png",
      "detail": "demo.app.json",
      "introduction": "第一行\n第二行"
    }
  ]
}
)");
  EXPECT_EQ(Names(), std::vector<std::string>{"index.json"});
}

TEST_F(StoreFilesTest, ForeignIndexIsReadAndRewritten) {
  // Another writer's index: upper-case and unknown keys, schema 0, no name, a
  // row carrying a package reference, the new app listed twice, rows unsorted.
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("index.json"), R"({
  "SCHEMA": 0,
  "generator": "other tool",
  "Apps": [
    {"id": "zorva.demo.app", "name": "old", "version": "0.9", "Package": {"path": "p", "sha256": "x", "SIZE": 1000}},
    {"id": "zorva.a.b", "name": "dots", "version": "1", "rating": 5},
    {"ID": "zorva.Beta", "name": "beta", "version": "2", "package": {"path": "packages/b.zpa", "sha256": "s", "size": 7, "extra": true}},
    {"id": "zorva.demo.app", "name": "older", "version": "0.8"},
    {"id": "zorva.a-b", "NAME": "dash", "version": "1", "architectures": null}
  ]
}
)"));
  // The optional fields are cleared so the written row shows only the members always written, plus
  // detail.
  StoreEntry entry = sampleEntry();
  entry.Summary = entry.Category = entry.Author = entry.Developer = entry.Introduction = "";
  entry.Architectures.clear();
  entry.Icon = "";
  auto update = updateStoreIndex(DefaultEnv(), At("index.json"), entry);
  ASSERT_TRUE(update) << update.error().message();
  EXPECT_TRUE(update->Replaced);
  // 1000 comes from the only zorva.demo.app row with a package, read through the keys Package and
  // SIZE, so keys match without regard to case.
  EXPECT_EQ(update->PreviousSize, 1000);
  // Both old rows of zorva.demo.app are replaced by this row, so it appears twice. Other rows keep
  // their known fields and lose unknown keys and the null architectures.
  const std::string row = R"(    {
      "schema": 1,
      "id": "zorva.demo.app",
      "packageId": "demo.app",
      "name": "Demo \u0026 Co",
      "version": "1.2.0",
      "detail": "demo.app.json"
    })";
  // Rows come out in byte order of ID: upper-case B before lower-case a, and '-' before '.'. The
  // head gets schema 1 and the default name because the old schema was 0 and there was no name.
  EXPECT_EQ(WithoutTime(Read("index.json")), R"({
  "schema": 1,
  "name": "Zorva 应用",
  "updatedAt": "T",
  "apps": [
    {
      "schema": 0,
      "id": "zorva.Beta",
      "packageId": "",
      "name": "beta",
      "version": "2",
      "package": {
        "path": "packages/b.zpa",
        "sha256": "s",
        "size": 7
      }
    },
    {
      "schema": 0,
      "id": "zorva.a-b",
      "packageId": "",
      "name": "dash",
      "version": "1"
    },
    {
      "schema": 0,
      "id": "zorva.a.b",
      "packageId": "",
      "name": "dots",
      "version": "1"
    },
)" + row + ",\n" + row + R"(
  ]
}
)");
}

TEST_F(StoreFilesTest, SchemaAndNameOfExistingIndex) {
  // The head of a fresh index, expected wherever the old schema or name cannot be kept.
  const std::string fresh = "{\n  \"schema\": 1,\n  \"name\": \"Zorva 应用\",\n";
  struct Case {
    std::string index;
    std::string head;  // expected text up to "updatedAt"
    bool replaced;
    int64_t previous;
  };
  // A schema of 2 and a non-empty name are kept; an empty name, null apps or a null document give
  // the fresh head. The first case replaces a row without a package, so PreviousSize stays 0.
  const Case cases[] = {
      {R"({"schema": 2, "name": "Mine", "apps": [{"id": "zorva.demo.app"}]})",
       "{\n  \"schema\": 2,\n  \"name\": \"Mine\",\n", true, 0},
      {R"({"name": "", "updatedAt": "yesterday", "apps": null})", fresh, false, 0},
      {"null", fresh, false, 0},
      // A repeated key: the later value wins.
      {R"({"apps": [{"id": "zorva.demo.app", "package": {"size": 1200}}], "apps": []})", fresh,
       false, 0},
      {R"({"apps": [], "apps": [{"id": "zorva.demo.app", "package": {"size": 1200}}]})", fresh,
       true, 1200},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFile(DefaultEnv(), At("index.json"), c.index));
    auto update = updateStoreIndex(DefaultEnv(), At("index.json"), sampleEntry());
    ASSERT_TRUE(update) << c.index << ": " << update.error().message();
    EXPECT_EQ(update->Replaced, c.replaced) << c.index;
    EXPECT_EQ(update->PreviousSize, c.previous) << c.index;
    std::string text = Read("index.json");
    // Requiring the head followed directly by "updatedAt" shows the field order, and the missing
    // "yesterday" shows the old time is never carried over.
    EXPECT_TRUE(text.starts_with(c.head + "  \"updatedAt\": \"")) << text;
    EXPECT_EQ(text.find("yesterday"), std::string::npos);
  }
}

TEST_F(StoreFilesTest, UndecodableIndexIsLeftAlone) {
  // Not JSON, not an object, a field of the wrong type, or trailing text: each must fail before
  // anything is written.
  const std::string cases[] = {
      "",
      "{",
      "[]",
      "\"text\"",
      R"({"apps": {}})",
      R"({"apps": [1]})",
      R"({"schema": "1"})",
      R"({"schema": 1.5})",
      R"({"name": 3})",
      R"({"apps": [{"architectures": "amd64"}]})",
      R"({"apps": [{"package": "p"}]})",
      R"({"apps": [{"package": {"size": "big"}}]})",
      "{} x",
      "{}{}",
  };
  for (const auto& text : cases) {
    ASSERT_TRUE(WriteFile(DefaultEnv(), At("index.json"), text));
    auto update = updateStoreIndex(DefaultEnv(), At("index.json"), sampleEntry());
    ASSERT_FALSE(update) << text;
    const std::string& message = update.error().message();
    // 19 is the length of the "decode index.json: " prefix, so the message must carry a cause
    // after it.
    EXPECT_TRUE(message.starts_with("decode index.json: ") && message.size() > 19)
        << text << ": " << message;
    // The file stays byte for byte as it was, with nothing written beside it.
    EXPECT_EQ(Read("index.json"), text);
    EXPECT_EQ(Names(), std::vector<std::string>{"index.json"});
  }
}

// A large index.json is given back to the system as it is decoded: what it
// decodes to, and the words and place of an error near its end, are those of
// the same text decoded in one piece.
TEST_F(StoreFilesTest, LargeIndexReadsAsInOnePiece) {
  std::string rows;
  for (int i = 0; i < 20000; ++i) {
    rows += "{\"id\": \"zorva.app" + std::to_string(i) + "\", \"name\": \"App\",\n";
    rows += "  \"introduction\": \"" + std::string(100, 'x') + "\"},\n";
  }
  const std::string good = "{\"apps\": [" + rows + "{}]}";
  const std::string bad = "{\"apps\": [" + rows + "{\"id\": 1 2}]}";
  const std::string typeError = "{\"apps\": [" + rows + "{\"id\": 1}]} x";
  // 3u << 20 is 3,145,728 bytes; the test checks the text is past that size.
  ASSERT_GT(good.size(), 3u << 20);
  for (const std::string* text : {&good, &bad, &typeError}) {
    ASSERT_TRUE(WriteFile(DefaultEnv(), At("index.json"), *text));
    auto read = ReadStoreIndex(DefaultEnv(), At("index.json"));
    auto whole = DecodeStoreIndex(*text);
    // The file read must succeed or fail exactly as the one-piece decode does.
    ASSERT_EQ(bool(read), bool(whole));
    if (!whole) {
      EXPECT_EQ(read.error().message(), "decode index.json: " + whole.error().message());
      continue;
    }
    // 20000 generated rows plus the final {}.
    EXPECT_EQ(read->Apps.size(), 20001u);
    // ReadStoreIndex gives a headless text schema 1 and the default name, which DecodeStoreIndex
    // leaves unset, so they are set alike before the encodings are compared.
    whole->Schema = 1;
    whole->Name = std::string(kDefaultStoreName);
    EXPECT_EQ(EncodeStoreIndex(*read), EncodeStoreIndex(*whole));
  }
  // '2' is column 10 of {"id": 1 2}, counting from the opening brace as column 1.
  EXPECT_EQ(DecodeStoreIndex(bad).error().message(),
            "invalid character '2' after object key:value pair at line 40001, column 10");
}

// Texts of index.json of every kind: sorted or not, with rows of one ID
// twice, with fields before and after the rows, damaged, empty, null, large;
// "" stands for no index.json.
std::vector<std::string> indexTexts() {
  auto row = [](std::string id, std::string more = "") {
    return "{\"id\": \"" + id + "\", \"name\": \"N\", \"version\": \"1\"" + more + "}";
  };
  const std::string a = row("zorva.a"), z = row("zorva.z");
  // Two rows of zorva.demo.app whose package sizes, under a lower-case and a capitalised key, tell
  // apart which one an update reports in PreviousSize.
  const std::string same = row("zorva.demo.app", ", \"package\": {\"size\": 77}");
  const std::string older = row("zorva.demo.app", ", \"Package\": {\"size\": 5}");
  return {
      "{\"apps\": [" + a + ", " + z + "]}",
      "{\"apps\": [" + z + "]}",
      "{\"apps\": [" + a + "]}",
      "{\"apps\": []}",
      "{\"schema\": 0, \"NAME\": \"\", \"x\": [1, {\"apps\": 2}], \"Apps\": [" + a + ", " + same +
          ", " + older + ", " + z + "], \"extra\": {}}",
      "{\"schema\": 3, \"name\": \"Mine\", \"updatedAt\": \"then\", \"apps\": [" + same + "]}",
      "{\"apps\": [" + z + ", " + a + "]}",
      "{\"apps\": [" + a + ", " + older + ", " + z + ", " + same + "]}",
      "{\"apps\": [" + a + "], \"name\": \"late\"}",
      "{\"apps\": [" + a + "], \"apps\": [" + z + "]}",
      "{\"apps\": [null, " + z + "]}",
      "{\"apps\": null}",
      "{}",
      "null",
      "{\"name\": \"only\"}",
      "{\"apps\": [" + a + ", " + z + "]} x",
      "{\"apps\": [" + a + ", {\"id\": 1}]}",
      "",  // no index.json
      // Streamed in many pieces, with its memory given back as it is read.
      [] {
        std::string rows;
        // Numbers from 10000 to 29999 all have five digits, so the rows are already in byte order,
        // and zorva.x sorts after them all.
        for (int i = 10000; i < 30000; ++i) {
          rows += "{\"id\": \"zorva.app" + std::to_string(i) + "\", \"introduction\": \"" +
                  std::string(100, 'x') + "\"},\n";
        }
        return "{\"apps\": [" + rows + "{\"id\": \"zorva.x\"}]}";
      }(),
  };
}

// The staged update writes the index as read, with the entry's row in place
// of every row of its ID or else added, in stable ID order, whether it
// streams the rows of a sorted index or takes the general way; it shows the
// check every row in order, and nothing is in place before the commit.
TEST_F(StoreFilesTest, StagedUpdateOfEveryKindOfIndex) {
  const std::vector<std::string> cases = indexTexts();
  const std::string path = At("index.json");
  for (const std::string& text : cases) {
    (void)Remove(DefaultEnv(), path);
    if (!text.empty()) {
      ASSERT_TRUE(WriteFile(DefaultEnv(), path, text));
    }
    // ReadStoreIndex is the reference: staging must fail exactly when it fails, and in its words.
    Result<StoreIndex> before = ReadStoreIndex(DefaultEnv(), path);
    std::vector<std::string> seen;
    auto got = StageStoreIndexUpdate(DefaultEnv(), path, sampleEntry(),
                                     [&](const StoreEntry& r) -> Status {
                                       seen.push_back(r.ID);
                                       return {};
                                     });
    ASSERT_EQ(bool(got), bool(before)) << text;
    if (!before) {
      EXPECT_EQ(got.error().message(), before.error().message()) << text;
      // A failed staging leaves the old text in place and nothing beside it.
      EXPECT_EQ(Read("index.json"), text);
      EXPECT_EQ(Names(), std::vector<std::string>{"index.json"}) << text;
      continue;
    }
    if (!text.empty()) {
      EXPECT_EQ(Read("index.json"), text) << "before the commit";
    }
    // Only the commit puts the new index in place and removes the staged file.
    ASSERT_TRUE(got->Staged.Commit()) << text;
    EXPECT_EQ(Names(), std::vector<std::string>{"index.json"}) << text;

    StoreIndexUpdate update;
    // ExpectedUpdate fills update with the Replaced and PreviousSize this entry should report.
    StoreIndex want = storetest::ExpectedUpdate(*before, sampleEntry(), update);
    want.UpdatedAt = "T";
    EXPECT_EQ(WithoutTime(Read("index.json")), EncodeStoreIndex(want) + "\n") << text;
    EXPECT_EQ(got->Update.Replaced, update.Replaced) << text;
    EXPECT_EQ(got->Update.PreviousSize, update.PreviousSize) << text;

    // Rows the stream saw before it gave way to the general way are seen
    // again there.
    std::vector<std::string> rows;
    for (const StoreEntry& r : before->Apps) rows.push_back(r.ID);
    ASSERT_GE(seen.size(), rows.size()) << text;
    // The check may see rows twice, once in a pass that gave way and once in the general one, so
    // only the last rows.size() calls must list the index's rows in order.
    EXPECT_EQ(std::vector<std::string>(seen.end() - rows.size(), seen.end()), rows) << text;
  }
}

// Several entries' rows staged in one pass give the index that updating it
// with each in turn gives, and what each row did: one that sorts before
// every row, one that replaces a row, one that replaces two rows of its ID,
// one between rows, one after them all; and none at all.
TEST_F(StoreFilesTest, StagedRowsOfSeveralEntriesAreOneUpdateAfterAnother) {
  auto entry = [](std::string id, bool withPackage) {
    StoreEntry e = sampleEntry();
    e.ID = "zorva." + id;
    e.PackageID = id;
    e.Name = "Entry " + id;
    if (!withPackage) e.Package.reset();
    return e;
  };
  // zorva.0first sorts before every row because '0' comes before any letter in byte order.
  // app20000 lands on an existing row of the large text, and entries without a package test
  // PreviousSize when the new row carries none.
  const std::vector<StoreEntry> sets[] = {
      {entry("0first", true), entry("a", true), entry("app20000", false), entry("demo.app", true),
       entry("m", false), entry("zz", true)},
      {entry("demo.app", true)},
      {},
  };
  const std::string path = At("index.json");
  for (const std::string& text : indexTexts()) {
    for (const std::vector<StoreEntry>& entries : sets) {
      const std::string what = text.substr(0, 80) + " with " + std::to_string(entries.size());
      (void)Remove(DefaultEnv(), path);
      if (!text.empty()) {
        ASSERT_TRUE(WriteFile(DefaultEnv(), path, text));
      }
      Result<StoreIndex> before = ReadStoreIndex(DefaultEnv(), path);
      auto got = StageStoreIndexRows(DefaultEnv(), path, entries,
                                     [](const StoreEntry&) -> Status { return {}; });
      ASSERT_EQ(bool(got), bool(before)) << what;
      if (!before) {
        EXPECT_EQ(got.error().message(), before.error().message()) << what;
        continue;
      }
      ASSERT_TRUE(got->Staged.Commit()) << what;
      // The rows in order, as every update writes them.
      StoreIndex want = *before;
      SortRowsByID(want.Apps);
      // Each entry applies to the result of those before it, so its Replaced and PreviousSize
      // reflect the index as read plus the entries ahead of it.
      std::vector<StoreIndexUpdate> updates(entries.size());
      for (size_t i = 0; i < entries.size(); ++i) {
        want = storetest::ExpectedUpdate(want, entries[i], updates[i]);
      }
      want.UpdatedAt = "T";
      EXPECT_EQ(WithoutTime(Read("index.json")), EncodeStoreIndex(want) + "\n") << what;
      // One update record per entry, in the order the entries were given, including none for the
      // empty set.
      ASSERT_EQ(got->Updates.size(), entries.size()) << what;
      for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(got->Updates[i].Replaced, updates[i].Replaced) << what << ": " << entries[i].ID;
        EXPECT_EQ(got->Updates[i].PreviousSize, updates[i].PreviousSize)
            << what << ": " << entries[i].ID;
      }
      EXPECT_EQ(Names(), std::vector<std::string>{"index.json"}) << what;
    }
  }
}

// The first row the check refuses stops the update, unless index.json itself
// fails to decode; a staged update that is dropped leaves nothing behind.
TEST_F(StoreFilesTest, StagedUpdateFailsAtTheFirstRefusedRow) {
  // Rows with only an id are enough, since the check here looks at nothing else.
  auto row = [](std::string id) { return "{\"id\": \"" + id + "\"}"; };
  const std::string rows = row("zorva.a") + ", " + row("zorva.b") + ", " + row("zorva.c");
  const std::string unsorted = row("zorva.c") + ", " + row("zorva.b") + ", " + row("zorva.a");
  // Accepts zorva.a and refuses every other row, naming it in the error.
  auto refuse = [](const StoreEntry& r) -> Status {
    if (r.ID == "zorva.a") return {};
    return Fail("refused " + r.ID);
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // Sorted rows reach the check in order, so zorva.b is the first refused; unsorted ones come in
  // file order, so zorva.c is. A text that fails to decode reports the decode error rather than a
  // refusal.
  const Case cases[] = {
      {"{\"apps\": [" + rows + "]}", "refused zorva.b"},
      {"{\"apps\": [" + unsorted + "]}", "refused zorva.c"},
      {"{\"apps\": [" + rows + "]} x",
       "decode index.json: invalid character 'x' looking for beginning of value at line 1, "
       "column 69"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(DefaultEnv(), At("index.json"), c.text));
    auto staged = StageStoreIndexUpdate(DefaultEnv(), At("index.json"), sampleEntry(), refuse);
    ASSERT_FALSE(staged) << c.text;
    EXPECT_EQ(staged.error().message(), c.message);
    // A refusal or decode failure leaves index.json untouched and no staged file behind.
    EXPECT_EQ(Read("index.json"), c.text);
    EXPECT_EQ(Names(), std::vector<std::string>{"index.json"});
  }

  const std::string text = "{\"apps\": [" + rows + "]}";
  ASSERT_TRUE(WriteFile(DefaultEnv(), At("index.json"), text));
  {
    // A staged update dropped at the end of this scope without Commit: while alive it holds a
    // second file in the directory, and afterwards only the untouched index remains.
    auto staged = StageStoreIndexUpdate(DefaultEnv(), At("index.json"), sampleEntry(),
                                        [](const StoreEntry&) -> Status { return {}; });
    ASSERT_TRUE(staged) << staged.error().message();
    EXPECT_EQ(Names().size(), 2u);
  }
  EXPECT_EQ(Read("index.json"), text);
  EXPECT_EQ(Names(), std::vector<std::string>{"index.json"});
}

// Only a regular file is read as the index: a directory (or a FIFO, a device,
// a link) in its place fails at once, before anything is written.
TEST_F(StoreFilesTest, UnreadableIndexIsReturned) {
  ASSERT_TRUE(MakeDirs(DefaultEnv(), At("index.json")));
  auto update = updateStoreIndex(DefaultEnv(), At("index.json"), sampleEntry());
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().message(), At("index.json") + " is not a regular file");
  EXPECT_EQ(Names(), std::vector<std::string>{"index.json"});
}

// A row decodes alike in index.json and on its own; only the names of its
// fields in errors lose the "apps." of the index.
TEST(DecodeStoreRowTest, SameRulesAsAnIndexRow) {
  // % marks where the field path goes: "apps." inside an index and nothing for a row alone, so
  // %package.size reads apps.package.size or package.size.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"name": 1})", "cannot decode number into string field \"%name\""},
      {R"({"Schema": "1"})", "cannot decode string into integer field \"%schema\""},
      {R"({"schema": 9223372036854775808})",
       "cannot decode number 9223372036854775808 into integer field \"%schema\""},
      {R"({"architectures": {}})", "cannot decode object into array field \"%architectures\""},
      {R"({"architectures": ["a", true]})",
       "cannot decode boolean into string field \"%architectures\""},
      {R"({"package": []})", "cannot decode array into object field \"%package\""},
      {R"({"package": {"size": 1e3}})",
       "cannot decode number 1e3 into integer field \"%package.size\""},
      {R"({"package": {"sha256": 0}, "name": 1})",
       "cannot decode number into string field \"%package.sha256\""},
  };
  auto named = [](std::string_view message, std::string_view prefix) {
    std::string text(message);
    // Only the first % is replaced, and every message here holds exactly one.
    text.replace(text.find('%'), 1, prefix);
    return text;
  };
  for (const auto& [row, message] : cases) {
    Result<StoreIndex> index = DecodeStoreIndex("{\"apps\": [" + std::string(row) + "]}");
    ASSERT_FALSE(index) << row;
    EXPECT_EQ(index.error().message(), named(message, "apps.")) << row;
    Result<StoreEntry> alone = DecodeStoreRow(row);
    ASSERT_FALSE(alone) << row;
    EXPECT_EQ(alone.error().message(), named(message, "")) << row;
  }
  Result<StoreEntry> ok = DecodeStoreRow(
      R"({"ID": "zorva.a", "architectures": ["x", null], "package": {"SIZE": 3}, "x": [{}]})");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->ID, "zorva.a");
  EXPECT_EQ(ok->Architectures, (std::vector<std::string>{"x", ""}));
  ASSERT_TRUE(ok->Package);
  EXPECT_EQ(ok->Package->Size, 3);
  // Only an object decodes as a row: an array and blank text both fail.
  EXPECT_FALSE(DecodeStoreRow("[]"));
  EXPECT_FALSE(DecodeStoreRow(" "));
}

TEST(FormatLocalTimeTest, OffsetsAndUTC) {
  // TZ is saved and restored after the cases so later tests run in the zone they started with.
  const char* saved = getenv("TZ");
  std::string old = saved ? saved : "";
  struct Case {
    const char* tz;
    const char* want;
  };
  // 2026-12-16T12:05:09Z
  const time_t t = 1797422709;
  // POSIX TZ offsets count west as positive: CET-1 is one hour east and prints +01:00, <-0330>3:30
  // is three and a half hours west and prints -03:30, and UTC0 prints Z rather than +00:00.
  for (const Case& c :
       {Case{"UTC0", "2026-12-16T12:05:09Z"}, Case{"CET-1", "2026-12-16T13:05:09+01:00"},
        Case{"<-0330>3:30", "2026-12-16T08:35:09-03:30"}}) {
    setenv("TZ", c.tz, 1);
    // tzset makes the C library reread TZ; without it localtime could keep the previous zone.
    tzset();
    EXPECT_EQ(FormatLocalTime(DefaultEnv(), t), c.want) << c.tz;
  }
  // An unset TZ is unset again rather than set to an empty string, which could select a different
  // zone.
  if (saved) setenv("TZ", old.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace zpa

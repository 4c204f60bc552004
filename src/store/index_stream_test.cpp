#include "store/index_stream.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "io/files.h"
#include "store/testing.h"

namespace zpa {
namespace {

using storetest::TempDirTest;

std::string row(const std::string& id, const std::string& more = "") {
  return "{\"id\": \"" + id + "\", \"name\": \"N\"" + more + "}";
}

// Many rows, so that the decoder gives pages back on its way.
std::string manyRows() {
  std::string rows;
  for (int i = 0; i < 20000; ++i) {
    rows += row("zorva.app" + std::to_string(i),
                ", \"introduction\": \"" + std::string(100, 'x') + "\"") +
            ",\n";
  }
  return rows;
}

// Every form of index a whole decode reads, and damaged ones.
std::vector<std::string> indexTexts() {
  const std::string a = row("zorva.a"), z = row("zorva.z", ", \"Version\": \"2\"");
  return {
      "{\"apps\": [" + a + ", " + z + "]}",
      "{\"schema\": 3, \"name\": \"Mine\", \"updatedAt\": \"then\", \"apps\": []}",
      "{\"schema\": 0, \"NAME\": \"\", \"x\": [1, {\"apps\": 2}], \"Apps\": [" + a + ", " + a +
          "], \"extra\": {}}",
      "{\"apps\": [" + a + "], \"name\": \"late\", \"schema\": 2}",
      "{\"apps\": [" + a + "], \"apps\": [" + z + ", " + a + "]}",
      "{\"apps\": [" + a + "], \"apps\": null}",
      "{\"apps\": null, \"apps\": [" + z + "]}",
      "{\"apps\": [null, " + z + ", null]}",
      "{}",
      "null",
      "{\"apps\": [" + manyRows() + z + "]}",
      // Damaged: the words of the whole decode, also far into a large text.
      "",
      "{\"apps\": [}",
      "{\"apps\": [" + a + "], \"name\": 3}",
      "{\"apps\": [" + a + "], \"apps\": 2}",
      "{\"apps\": [" + a + ", 1]}",
      "{\"apps\": [" + a + ", " + z + "]} x",
      "{\"apps\": [" + manyRows() + "{\"id\": 1 2}]}",
      "{\"apps\": [" + manyRows() + "{\"id\": 1}]} x",
  };
}

std::vector<std::string> idsOf(const std::vector<StoreEntry>& rows) {
  std::vector<std::string> ids;
  for (const StoreEntry& r : rows) ids.push_back(r.ID + "/" + r.Version);
  return ids;
}

class IndexStreamTest : public TempDirTest {
 protected:
  // Each pass of `stream` hands on the rows `want` lists, with its head.
  static void ExpectRows(IndexStream& stream, const StoreIndex& want, int passes) {
    EXPECT_EQ(stream.Rows(), static_cast<int64_t>(want.Apps.size()));
    EXPECT_EQ(stream.Head().Schema, want.Schema);
    EXPECT_EQ(stream.Head().Name, want.Name);
    EXPECT_EQ(stream.Head().UpdatedAt, want.UpdatedAt);
    for (int pass = 1; pass <= passes; ++pass) {
      std::vector<StoreEntry> seen;
      ASSERT_TRUE(stream.ForEach([&](const StoreEntry& r) { seen.push_back(r); }, pass == passes));
      EXPECT_EQ(idsOf(seen), idsOf(want.Apps)) << "pass " << pass;
    }
  }
};

// From a file or from a text already read, the stream hands on the rows
// ReadStoreIndex lists, in every pass, and fails in its words.
TEST_F(IndexStreamTest, TheRowsAndFailuresOfTheWholeDecode) {
  const std::string path = At("index.json");
  for (const std::string& text : indexTexts()) {
    SCOPED_TRACE(text.substr(0, 80));
    ASSERT_TRUE(WriteFile(DefaultEnv(), path, text));
    Result<StoreIndex> want = ReadStoreIndex(DefaultEnv(), path);

    Result<IndexStream> file = IndexStream::Open(DefaultEnv(), path);
    Result<IndexText> read = IndexText::Reserve(DefaultEnv(), 8 << 20);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->Write(text));
    Result<IndexStream> fetched = IndexStream::Open(std::move(*read), "index.json");

    ASSERT_EQ(bool(file), bool(want));
    ASSERT_EQ(bool(fetched), bool(want));
    if (!want) {
      EXPECT_EQ(file.error().message(), want.error().message());
      EXPECT_EQ(fetched.error().message(), want.error().message());
      continue;
    }
    ExpectRows(*file, *want, 2);
    ExpectRows(*fetched, *want, 2);
    // A text gone through for the last time is given back.
    EXPECT_FALSE(fetched->ForEach([](const StoreEntry&) {}));
  }
}

// Nothing but a regular file of its own is read: a missing index is told
// apart, and a link or a directory is refused in ReadListedIndex's words.
TEST_F(IndexStreamTest, OnlyARegularFileIsRead) {
  Result<IndexStream> missing = IndexStream::Open(DefaultEnv(), At("index.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound()) << missing.error().message();

  ASSERT_TRUE(WriteFile(DefaultEnv(), At("real.json"), "{\"apps\": []}"));
  ASSERT_EQ(::symlink(At("real.json").c_str(), At("index.json").c_str()), 0);
  ASSERT_TRUE(MakeDirs(DefaultEnv(), At("dir/index.json")));
  for (const std::string& path : {At("index.json"), At("dir/index.json")}) {
    Result<IndexStream> stream = IndexStream::Open(DefaultEnv(), path);
    ASSERT_FALSE(stream) << path;
    EXPECT_EQ(stream.error().message(), path + " is not a regular file");
  }
}

// A reserved text takes what is written up to its limit, and no more.
TEST(IndexTextTest, AReservedTextHoldsWhatIsWrittenUpToItsLimit) {
  Result<IndexText> text = IndexText::Reserve(DefaultEnv(), 11);
  ASSERT_TRUE(text);
  ASSERT_TRUE(text->Write("{\"apps\""));
  ASSERT_TRUE(text->Write(": []"));
  EXPECT_EQ(text->view(), "{\"apps\": []");
  Status over = text->Write("}");
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(ErrorKind::TooLarge));
  EXPECT_EQ(over.error().message(), "larger than 11 bytes");
  EXPECT_EQ(text->view(), "{\"apps\": []");
}

}  // namespace
}  // namespace zpa

/*
 * Tests the tar writer and reader against in-memory sinks and sources, and checks them against
 * Python's tarfile module and the system tar command. WriteArchive builds an archive entry by
 * entry, and ReadArchive and FirstEntry read entries back with their content. After a test edits
 * header bytes, Reseal recomputes the checksum, so the reader reaches the fault under test instead
 * of a checksum error. WithMeta turns a one-entry archive into a pax or GNU record entry followed
 * by a regular entry. The TarFiles tests run python3 and tar in a temporary directory and expect
 * both on the path.
 */
#include "codec/tar.h"
#include "io/temp_dir_test.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <unistd.h>

#include <gtest/gtest.h>

#include "codec/gzip.h"
#include "io/file_source.h"
#include "io/files.h"

namespace zpa {
namespace {

struct Item {
  std::string name;
  std::string content;
  uint32_t mode = 0644;
};

// Each step is checked with EXPECT rather than ASSERT, so a failure is reported but the archive
// built so far is still returned.
std::string WriteArchive(const std::vector<Item>& items) {
  StringSink sink;
  TarWriter tar(sink);
  for (const Item& it : items) {
    EXPECT_TRUE(tar.BeginFile(it.name, it.content.size(), it.mode));
    EXPECT_TRUE(tar.Write(it.content));
    EXPECT_TRUE(tar.EndFile());
  }
  EXPECT_TRUE(tar.Close());
  return sink.out;
}

struct ReadItem {
  std::string name;
  char typeflag;
  int64_t size;
  std::string content;
  bool operator==(const ReadItem&) const = default;
};

// Reads every entry and its content, or the first error.
Result<std::vector<ReadItem>> ReadArchive(Source& src) {
  TarReader tar(src);
  std::vector<ReadItem> items;
  for (;;) {
    auto next = tar.Next();
    if (!next) return Fail(next.error());
    if (!*next) return items;
    // Name, type and size are copied as the reader reports them; content is read in 300-byte
    // chunks, so larger entries span several calls.
    ReadItem item{(*next)->Name, (*next)->Typeflag, (*next)->Size, ""};
    char buf[300];
    for (;;) {
      auto n = tar.Read(buf, sizeof buf);
      if (!n) return Fail(n.error());
      if (*n == 0) break;
      item.content.append(buf, *n);
    }
    items.push_back(std::move(item));
  }
}

Result<std::vector<ReadItem>> ReadArchive(std::string_view data) {
  StringSource src(data);
  return ReadArchive(src);
}

// The first entry and its content only.
Result<ReadItem> FirstEntry(std::string_view data) {
  StringSource src(data);
  TarReader tar(src);
  auto next = tar.Next();
  if (!next) return Fail(next.error());
  if (!*next) return Fail("no entry");
  ReadItem item{(*next)->Name, (*next)->Typeflag, (*next)->Size, ""};
  char buf[300];
  for (;;) {
    auto n = tar.Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return item;
    item.content.append(buf, *n);
  }
}

// Returns raw field bytes, NULs included, so comparisons check the padding too.
std::string Field(const std::string& block, size_t offset, size_t size) {
  return block.substr(offset, size);
}

// Exactly digits zero-padded octal characters with no terminator; bits beyond that width are
// dropped.
std::string Octal(uint64_t v, size_t digits) {
  std::string s(digits, '0');
  for (size_t i = digits; i-- > 0; v >>= 3) s[i] = static_cast<char>('0' + (v & 7));
  return s;
}

// Recomputes a header's checksum after a test changed it.
void Reseal(std::string& archive, size_t at = 0) {
  // The checksum bytes become spaces before summing, and the sum is written as six digits, a NUL
  // and a space, the same layout MakeHeader uses.
  archive.replace(at + 148, 8, "        ");
  unsigned sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(archive[at + i]);
  archive.replace(at + 148, 8, Octal(sum, 6) + std::string("\0 ", 2));
}

const std::string kChinese = "assets/\xe5\x9b\xbe\xe6\xa0\x87.png";  // two CJK characters

class TarFiles : public zpa::testing::TempDirTest {
 protected:
  int Run(const std::string& command) { return std::system(command.c_str()); }
  // The system interpreter when there is one: version-manager shims are slow to start.
  static std::string Python() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  }
};

TEST(TarWriter, HeaderFieldsAreFixed) {
  std::string out = WriteArchive({{"bin/app", "hello", 0755}});
  ASSERT_EQ(out.size(), 512u * 4);  // header, one content block, two zero blocks
  std::string h = out.substr(0, 512);
  // The name fills from the front, and the rest of the 100-byte field stays NUL.
  EXPECT_EQ(Field(h, 0, 100), "bin/app" + std::string(93, '\0'));
  EXPECT_EQ(Field(h, 100, 8), std::string("0000755\0", 8));
  EXPECT_EQ(Field(h, 108, 8), std::string("0000000\0", 8));
  EXPECT_EQ(Field(h, 116, 8), std::string("0000000\0", 8));
  // Eleven octal digits and a NUL for the 5-byte content.
  EXPECT_EQ(Field(h, 124, 12), std::string("00000000005\0", 12));
  EXPECT_EQ(Field(h, 136, 12), std::string("00000000000\0", 12));
  EXPECT_EQ(h[156], '0');
  // The link name is left empty.
  EXPECT_EQ(Field(h, 157, 100), std::string(100, '\0'));
  EXPECT_EQ(Field(h, 257, 8), std::string("ustar\0"
                                          "00",
                                          8));
  EXPECT_EQ(Field(h, 265, 64), std::string(64, '\0'));  // uname, gname
  EXPECT_EQ(Field(h, 329, 16), std::string("0000000\0"
                                           "0000000\0",
                                           16));
  // The 155-byte prefix plus the 12 unused bytes at the end of the block.
  EXPECT_EQ(Field(h, 345, 167), std::string(167, '\0'));
  std::string sealed = h;
  Reseal(sealed);
  // Reseal computes the sum on its own, so an equal field confirms the writer's checksum.
  EXPECT_EQ(Field(h, 148, 8), Field(sealed, 148, 8));
  EXPECT_EQ(h[154], '\0');
  EXPECT_EQ(h[155], ' ');
  // The five content bytes are padded with 507 NULs to a whole block.
  EXPECT_EQ(out.substr(512, 512), "hello" + std::string(507, '\0'));
  EXPECT_EQ(out.substr(1024), std::string(1024, '\0'));

  // Content of a whole number of blocks gets no padding; 0644 is the usual mode.
  std::string exact = WriteArchive({{"a", std::string(512, 'x')}});
  // 512 content bytes fill exactly one block, so the total is still four blocks.
  EXPECT_EQ(exact.size(), 512u * 4);
  EXPECT_EQ(Field(exact, 100, 8), std::string("0000644\0", 8));
  // Sizes up to 2 GiB fit the octal field.
  StringSink sink;
  TarWriter big(sink);
  ASSERT_TRUE(big.BeginFile("big", 2147483648ULL, 0644));
  // 2147483648 is 2 * 8^10, written as eleven octal digits; only the header is checked, since no
  // content is written.
  EXPECT_EQ(Field(sink.out, 124, 12), std::string("20000000000\0", 12));
}

TEST(TarWriter, NamesThatDoNotFitTheNameField) {
  // 99 'd' plus 'x' is exactly 100 bytes, the longest name the field holds.
  std::string dir100(100 - 1, 'd');
  // 121 bytes: the last slash, at 111, leaves a 111-byte prefix and a 9-byte name.
  std::string split = std::string(60, 'p') + "/" + std::string(50, 'q') + "/" + std::string(9, 'n');
  // 130 bytes with no slash cannot be split, so this name needs a pax record.
  std::string longNoSlash(130, 'z');
  std::string longName = "dir/" + std::string(101, 'f');  // the part after the slash is too long
  std::string deep;
  // Thirty 9- or 10-byte segments plus "file" make 294 bytes. The last slash within the first 156
  // bytes is at 149, which leaves a 144-byte name, so this one also needs pax.
  for (int i = 0; i < 30; ++i) deep += "segment" + std::to_string(i) + "/";
  deep += "file";

  std::vector<Item> items = {{dir100 + "x", "a"}, {split, "b"},    {longNoSlash, "c"},
                             {longName, "d"},     {kChinese, "e"}, {deep, "f"}};
  std::string out = WriteArchive(items);

  // 100 bytes: name field only, no NUL.
  EXPECT_EQ(Field(out, 0, 100), dir100 + "x");
  // 120 bytes: prefix and name.
  size_t at = 1024;
  // The first entry took a header and one content block, so the second header starts at 1024.
  EXPECT_EQ(Field(out, at + 345, 111), std::string(60, 'p') + "/" + std::string(50, 'q'));
  EXPECT_EQ(Field(out, at, 10), std::string(9, 'n') + '\0');
  EXPECT_EQ(out[at + 156], '0');
  // Without a usable split: a pax header entry comes first.
  at += 1024;
  // The third entry starts at 2048 with the pax 'x' header.
  EXPECT_EQ(out[at + 156], 'x');
  // The body is 137 bytes, so the record length settles at 140.
  std::string record = "140 path=" + longNoSlash + "\n";
  EXPECT_EQ(Field(out, at + 512, record.size()), record);
  EXPECT_EQ(Field(out, at + 124, 12), Octal(record.size(), 11) + '\0');
  // The 140-byte record fits in one block, so the real header comes 1024 bytes after the pax
  // header.
  EXPECT_EQ(out[at + 1024 + 156], '0');

  auto back = ReadArchive(out);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // Every name comes back whole, including the non-ASCII and deep ones, with size 1 and type
    // '0'.
    EXPECT_EQ((*back)[i], (ReadItem{items[i].name, '0', 1, items[i].content}));
  }
}

TEST(TarWriter, RefusesContentOtherThanDeclared) {
  StringSink sink;
  TarWriter tar(sink);
  ASSERT_TRUE(tar.BeginFile("a", 3, 0644));
  ASSERT_TRUE(tar.Write("ab"));
  // Two more bytes would exceed the declared 3, so nothing is written and one byte still remains.
  auto longer = tar.Write("cd");
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message(), "tar: write too long");
  auto shorter = tar.EndFile();
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().message(), "tar: missed writing 1 bytes");
  // Close calls EndFile, which still fails.
  EXPECT_FALSE(tar.Close());
  // The entry stays open after those failures, so the missing byte is accepted and Close then
  // completes.
  ASSERT_TRUE(tar.Write("c"));
  ASSERT_TRUE(tar.Close());
  // Header, one padded content block and the end marker: the refused writes left no bytes behind.
  EXPECT_EQ(sink.out.size(), 512u * 4);
}

TEST_F(TarFiles, WrittenArchivesReadByPython) {
  // 120 bytes, split into a 60-byte prefix and a 59-byte name.
  std::string split = std::string(60, 'p') + "/" + std::string(59, 'n');
  std::string out = WriteArchive({{"bin/app", "#!/bin/sh\n", 0755},
                                  {split, "split"},
                                  {kChinese, "icon"},
                                  {"checksums.json", "{}\n"}});
  ASSERT_TRUE(WriteFile(DefaultEnv(), dir_ + "/a.tar", out));
  // Prints name, octal mode, size, mtime, uid, gid, type and content for each member; the content
  // "#!/bin/sh\n" plus the line's own newline gives the doubled newline expected below.
  std::string script =
      "import tarfile,sys\n"
      "with tarfile.open(sys.argv[1]) as t, open(sys.argv[2],'w',encoding='utf-8') as o:\n"
      "  for m in t.getmembers():\n"
      "    o.write('%s|%o|%d|%d|%d|%d|%s|%s\\n' % (m.name, m.mode, m.size, m.mtime, m.uid, m.gid,"
      " m.type.decode(), t.extractfile(m).read().decode()))\n";
  ASSERT_TRUE(WriteFile(DefaultEnv(), dir_ + "/list.py", script));
  ASSERT_EQ(Run(Python() + " " + dir_ + "/list.py " + dir_ + "/a.tar " + dir_ + "/list.txt"), 0);
  EXPECT_EQ(*ReadFile(DefaultEnv(), dir_ + "/list.txt"),
            "bin/app|755|10|0|0|0|0|#!/bin/sh\n\n" + split + "|644|5|0|0|0|0|split\n" + kChinese +
                "|644|4|0|0|0|0|icon\nchecksums.json|644|3|0|0|0|0|{}\n\n");
}

TEST_F(TarFiles, ReadsArchivesOfOtherTools) {
  // A tree with a long name, a long directory, a non-ASCII name and an empty file.
  std::string longName = std::string(150, 'L') + ".txt";
  std::string longDir = std::string(120, 'D');
  ASSERT_TRUE(MakeDirs(DefaultEnv(), dir_ + "/src/bin"));
  ASSERT_TRUE(MakeDirs(DefaultEnv(), dir_ + "/src/" + longDir));
  ASSERT_TRUE(WriteFile(DefaultEnv(), dir_ + "/src/bin/app", "binary"));
  ASSERT_TRUE(WriteFile(DefaultEnv(), dir_ + "/src/" + longName, std::string(1500, 'x')));
  ASSERT_TRUE(WriteFile(DefaultEnv(), dir_ + "/src/" + longDir + "/f", "in long dir"));
  ASSERT_TRUE(MakeDirs(DefaultEnv(), dir_ + "/src/assets"));
  ASSERT_TRUE(WriteFile(DefaultEnv(), dir_ + "/src/" + kChinese, "png"));
  ASSERT_TRUE(WriteFile(DefaultEnv(), dir_ + "/src/empty", ""));
  const std::map<std::string, std::string> files = {{"bin/app", "binary"},
                                                    {longName, std::string(1500, 'x')},
                                                    {longDir + "/f", "in long dir"},
                                                    {kChinese, "png"},
                                                    {"empty", ""}};

  // The non-ASCII name is single-quoted for the shell, and the long directory is added as a
  // directory, so its file goes in through it.
  std::string names = "bin/app " + longName + " " + longDir + " '" + kChinese + "' empty";
  // Writes a gzip archive with Python's tarfile in pax or GNU format, from inside the source tree,
  // so the stored names are relative.
  std::string py =
      "import tarfile,sys,os\n"
      "os.chdir(sys.argv[1])\n"
      "fmt={'pax':tarfile.PAX_FORMAT,'gnu':tarfile.GNU_FORMAT}[sys.argv[3]]\n"
      "with tarfile.open(sys.argv[2],'w:gz',format=fmt) as t:\n"
      "  for n in sys.argv[4:]: t.add(n)\n";
  ASSERT_TRUE(WriteFile(DefaultEnv(), dir_ + "/make.py", py));
  // Each producer overwrites the same out.tgz, and the loop reads each result back through
  // GzipReader before the next one runs.
  const std::string makers[] = {
      "cd " + dir_ + "/src && tar --format=pax -czf ../out.tgz " + names,
      "cd " + dir_ + "/src && tar --format=gnu -czf ../out.tgz " + names,
      Python() + " " + dir_ + "/make.py " + dir_ + "/src " + dir_ + "/out.tgz pax " + names,
      Python() + " " + dir_ + "/make.py " + dir_ + "/src " + dir_ + "/out.tgz gnu " + names,
  };
  for (const std::string& make : makers) {
    ASSERT_EQ(Run(make), 0) << make;
    auto file = File::OpenRead(DefaultEnv(), dir_ + "/out.tgz");
    ASSERT_TRUE(file);
    FileSource raw(*file);
    GzipReader gz(raw);
    auto items = ReadArchive(gz);
    ASSERT_TRUE(items) << make << ": " << items.error().message();
    std::map<std::string, std::string> got;
    for (const ReadItem& it : *items) {
      // Directory entries must carry no content, and they are left out of the comparison.
      if (it.typeflag == '5') {
        EXPECT_EQ(it.content, "") << make;
        continue;
      }
      EXPECT_EQ(it.typeflag, '0') << make << " " << it.name;
      // The reported size must equal the bytes Read returned, which checks pax and GNU sizes as
      // well as names.
      EXPECT_EQ(it.size, static_cast<int64_t>(it.content.size())) << make;
      got[it.name] = it.content;
    }
    // A map compares names and contents regardless of entry order.
    EXPECT_EQ(got, files) << make;
  }
}

TEST(TarReader, EndsAtMarkerOrHeaderBoundaryAndFailsOnEarlyEnd) {
  std::string out = WriteArchive({{"a", std::string(700, 'a')}, {"b", "bb"}});
  // a: header at 0, content 512..1212, padding to 1536; b: header 1536, content 2048.
  ASSERT_EQ(out.size(), 3584u);
  struct Case {
    size_t cut;
    const char* error;  // nullptr: reads a and b cleanly
  };
  // Cuts at 2560 and 3072 fall at a header boundary and are accepted. The other cuts fall inside a
  // block after b (3000, 2900), b's content (2049, 2048), b's header (1700), a's padding (1300),
  // a's content (1000) or a's header (100).
  const Case cases[] = {
      {3584, nullptr},          {2560, nullptr},  // no end marker at all
      {3072, nullptr},                       // a single zero block
      {3000, "unexpected EOF"}, {2900, "unexpected EOF"}, {2049, "unexpected EOF"},
      {2048, "unexpected EOF"}, {1700, "unexpected EOF"}, {1300, "unexpected EOF"},
      {1000, "unexpected EOF"}, {100, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    auto items = ReadArchive(std::string_view(out).substr(0, c.cut));
    if (c.error == nullptr) {
      ASSERT_TRUE(items) << c.cut << ": " << items.error().message();
      ASSERT_EQ(items->size(), 2u);
      EXPECT_EQ((*items)[1].content, "bb");
    } else {
      ASSERT_FALSE(items) << c.cut;
      EXPECT_EQ(items.error().message(), c.error) << c.cut;
    }
  }
  // Empty input is an archive with no entries, because the first header read returns 0 bytes.
  EXPECT_EQ(ReadArchive(std::string_view(""))->size(), 0u);
}

// A source over a string that fails the test if read past `limit`.
class GuardedSource : public Source {
 public:
  GuardedSource(std::string data, size_t limit) : data_(std::move(data)), limit_(limit) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // Any read at the limit fails, even one that would return 0, so the reader must not probe past
    // the end marker.
    if (pos_ >= limit_) return Fail("read past the end marker");
    // Never serves bytes past the limit or past the end of the data.
    size_t take = std::min({n, limit_ - pos_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, take);
    pos_ += take;
    return take;
  }

 private:
  std::string data_;
  size_t limit_;
  size_t pos_ = 0;
};

TEST(TarReader, NeverReadsPastEndMarkerAndSkipsUnreadContent) {
  // a's 5000 bytes fill ten blocks, with 120 bytes of padding.
  std::string out = WriteArchive({{"a", std::string(5000, 'a')}, {"b", "b"}});
  size_t end = out.size();
  GuardedSource src(out + "garbage after the end", end);
  TarReader tar(src);
  auto a = tar.Next();
  ASSERT_TRUE(a && *a);
  char buf[10];
  // Only 10 of a's 5000 bytes are read, so Next must skip the other 4990 and the padding.
  ASSERT_EQ(*tar.Read(buf, 10), 10u);  // the rest of a is skipped
  auto b = tar.Next();
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->Name, "b");
  auto eof = tar.Next();
  ASSERT_TRUE(eof) << eof.error().message();
  EXPECT_FALSE(*eof);
  // After the end, Next keeps returning nullopt without touching the source.
  EXPECT_FALSE(*tar.Next());
}

TEST(TarReader, HeaderVariants) {
  std::string base = WriteArchive({{"file", "12345"}});
  // Each variant edits a copy of base, reseals the checksum and reads only the first entry.
  auto variant = [&](auto change) {
    std::string a = base;
    change(a);
    Reseal(a);
    return FirstEntry(a);
  };
  // Zeroes the size field, then places the given bytes at its right end.
  auto setSize256 = [](std::string& a, std::string bytes) {
    a.replace(124, 12, std::string(12, '\0'));
    a.replace(124 + 12 - bytes.size(), bytes.size(), bytes);
  };

  // Base-256 size 5, and a size field padded with spaces instead of zeros.
  auto b256 = variant([&](std::string& a) {
    // 0x80 marks base-256, and the last byte gives the size 5.
    setSize256(a, std::string("\x80", 1) + std::string(10, '\0') + "\x05");
  });
  ASSERT_TRUE(b256) << b256.error().message();
  EXPECT_EQ(b256->content, "12345");
  auto spaced =
      variant([](std::string& a) { a.replace(124, 12, std::string("     5 \0\0\0\0\0", 12)); });
  ASSERT_TRUE(spaced) << spaced.error().message();
  EXPECT_EQ(spaced->size, 5);

  // Negative sizes are reported as they are, with no content.
  auto neg = variant([&](std::string& a) { setSize256(a, std::string(12, '\xff')); });
  ASSERT_TRUE(neg) << neg.error().message();
  EXPECT_EQ(neg->size, -1);
  // A negative size yields no content, even though the "12345" block is still in the archive.
  EXPECT_EQ(neg->content, "");

  // The legacy NUL type is a regular file; other types pass through.
  auto legacy = variant([](std::string& a) { a[156] = '\0'; });
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->typeflag, '0');
  auto symlink = variant([](std::string& a) { a[156] = '2'; });
  ASSERT_TRUE(symlink);
  EXPECT_EQ(symlink->typeflag, '2');
  EXPECT_EQ(symlink->content, "");  // links carry no content whatever the size says

  // Old writers summed signed bytes.
  std::string name = "\xe9t\xe9";
  std::string signedSum = base;
  signedSum.replace(0, 3, name);
  signedSum.replace(148, 8, "        ");
  int sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += static_cast<signed char>(signedSum[i]);
  signedSum.replace(148, 8, Octal(static_cast<uint64_t>(sum), 6) + std::string("\0 ", 2));
  auto sgn = ReadArchive(signedSum);
  ASSERT_TRUE(sgn) << sgn.error().message();
  EXPECT_EQ((*sgn)[0].name, name + "e");

  struct Bad {
    const char* label;
    std::string archive;
    const char* error;
  };
  std::string badSum = base;
  // Changed without Reseal, so the stored checksum no longer matches.
  badSum[0] = 'F';
  // A zero block followed by a real header is rejected rather than taken as the end.
  std::string zeroThenData = std::string(512, '\0') + base;
  std::string badOctal = base;
  badOctal.replace(124, 12, std::string("0000000009x\0", 12));
  // Resealed so the checksum passes and the size parse fails, on the '9'.
  Reseal(badOctal);
  const Bad bad[] = {
      {"checksum", badSum, "invalid tar header checksum"},
      {"zero block then data", zeroThenData, "invalid tar header: zero block followed by data"},
      {"size digits", badOctal, "invalid size field in header"},
  };
  for (const Bad& b : bad) {
    auto r = ReadArchive(b.archive);
    ASSERT_FALSE(r) << b.label;
    EXPECT_EQ(r.error().message(), b.error) << b.label;
  }
}

// An archive whose first entry is a meta entry of `type` with `content`,
// followed by a regular entry "short" of content "data".
std::string WithMeta(char type, const std::string& content) {
  std::string meta = WriteArchive({{"meta", content}});
  // Drops the two zero blocks so the meta entry leads straight into the second archive.
  meta.resize(meta.size() - 1024);  // drop the end marker
  // Changing the type makes the entry's content the record data that ReadMeta reads.
  meta[156] = type;
  Reseal(meta);
  return meta + WriteArchive({{"short", "data"}});
}

TEST(TarReader, PaxAndLongNameRecords) {
  std::string path = "a/" + std::string(300, 'x');
  // The first record sets size 4. The path record is 312 bytes: 302 for the path plus 10 for "312
  // path=" and the newline. The unknown key is ignored.
  auto pax = ReadArchive(WithMeta('x', "13 size=0004\n" + std::to_string(path.size() + 10) +
                                           " path=" + path + "\n" + "17 other=ignored\n"));
  ASSERT_TRUE(pax) << pax.error().message();
  // The pax size 4 equals the real content length, so "data" is read intact.
  EXPECT_EQ(pax->at(0), (ReadItem{path, '0', 4, "data"}));

  // The trailing NUL ends the GNU long name.
  auto gnu = ReadArchive(WithMeta('L', path + std::string("\0", 1)));
  ASSERT_TRUE(gnu) << gnu.error().message();
  EXPECT_EQ(gnu->at(0).name, path);
  // A ustar name field ends at its first NUL; a pax path is taken whole, NUL
  // bytes included, for the caller to judge.
  std::string cut = WriteArchive({{"short", "data"}});
  // Bytes 5 to 9 become a NUL and "tail", so the name field holds "short\0tail".
  cut.replace(5, 5, std::string("\0tail", 5));
  Reseal(cut);
  EXPECT_EQ(FirstEntry(cut)->name, "short");
  // A 12-byte record whose value "a\0b" keeps its NUL.
  auto nul = FirstEntry(WithMeta('x', std::string("12 path=a\0b\n", 12)));
  ASSERT_TRUE(nul) << nul.error().message();
  EXPECT_EQ(nul->name, std::string("a\0b", 3));
  // The 'K' content is read and dropped, so the entry keeps its own name.
  auto link = ReadArchive(WithMeta('K', "target"));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->at(0).name, "short");

  // A pax size record wins over the header.
  auto negative = FirstEntry(WithMeta('x', "12 size=-20\n"));
  ASSERT_TRUE(negative) << negative.error().message();
  // The negative pax size replaces the header's 4, and no content is read.
  EXPECT_EQ(negative->size, -20);

  // 15 runs past the 12-byte data, 10 ends before the newline, 'x' is not a digit, 'a' is not a
  // decimal digit, and the last content is one byte over the 1 MiB limit.
  const std::pair<std::string, const char*> bad[] = {
      {"15 path=abc\n", "invalid pax record"},          // length too long
      {"10 path=abc\n", "invalid pax record"},          // length too short
      {"x path=abc\n", "invalid pax record"},
      {"11 size=1a\n", "invalid pax size record"},
      {std::string(1 << 20, ' ') + "x", "pax or long-name header is larger than 1048576 bytes"},
  };
  for (const auto& [records, error] : bad) {
    auto r = ReadArchive(WithMeta('x', records));
    ASSERT_FALSE(r) << records.substr(0, 20);
    EXPECT_EQ(r.error().message(), error) << records.substr(0, 20);
  }
  // A pax header at the very end has no entry to apply to.
  std::string dangling = WithMeta('x', "12 path=abc\n");
  // Keeps only the pax header and its record block, so the input ends at a header boundary with a
  // path still pending.
  auto r = ReadArchive(std::string_view(dangling).substr(0, 1024));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unexpected EOF");
}

}  // namespace
}  // namespace zpa

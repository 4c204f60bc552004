// Hostile packages given to `zpapack validate` and `zpapack store`: each is
// refused with its own message, and nothing is written anywhere (the store
// and the directory around it stay byte for byte as they were).
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/paths.h"
#include "run_binary.h"
#include "verify/craft_test.h"
#include "verify/verify.h"

namespace zpa {
namespace {

namespace fs = std::filesystem;
using craft::Entry;
using e2e::RunZpapack;

const char kManifest[] =
    R"({"schema": 1, "id": "com.example.hostile", "version": "1.0.0", "name": "H",
  "description": "d", "runtime": "native", "web": {"listen": "socket", "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app"},
  "store": {"category": "tools", "author": "A", "developer": "D", "introduction": "i"}})";

// bin/app and manifest.json, then `extra`, then a checksum list that lists
// every regular file truthfully (unless `list` replaces it).
std::string package(std::vector<Entry> extra, std::optional<std::string> list = std::nullopt) {
  std::vector<Entry> entries = {{.name = "bin/app", .content = "#!/bin/sh\n"},
                                {.name = "manifest.json", .content = kManifest}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  entries.push_back(
      {.name = "checksums.json", .content = list ? *list : craft::ChecksumsFor(entries)});
  return craft::Gzip(craft::Tar(entries));
}

std::string cleanMessage(std::string_view name) {
  auto clean = CleanPackagePath(name);
  return clean ? "<accepted>" : clean.error().message();
}

std::string base256(int64_t value) {
  std::string field(12, '\0');
  uint64_t v = static_cast<uint64_t>(value);
  for (int i = 11; i >= 1; --i, v >>= 8) field[i] = static_cast<char>(v & 0xff);
  field[0] = static_cast<char>(value < 0 ? 0xff : 0x80);
  return field;
}

// Every file under `root` with its mode, size, modification time and content.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    std::string key = fs::relative(e.path(), root).string();
    std::string value = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
    if (e.is_regular_file())
      value += " " + craft::DigestOf(*ReadFile(DefaultEnv(), e.path().string()));
    tree[key] = value;
  }
  return tree;
}

TEST(HostilePackages, RefusedWithTheirMessageAndNothingWritten) {
  craft::TempDir dir;
  const std::string escape = dir.path() + "-escape";
  const std::string goodList =
      craft::ChecksumsFor({{.name = "bin/app", .content = "#!/bin/sh\n"},
                           {.name = "manifest.json", .content = kManifest}});
  auto liar = [&](std::string_view from, std::string_view to) {
    std::string list = goodList;
    list.replace(list.find(from), from.size(), to);
    return list;
  };
  const std::string appDigest = craft::DigestOf("#!/bin/sh\n");

  const struct {
    const char* label;
    std::string bytes;
    std::string
        message;  // the whole message after "zpapack: ", or its beginning when ending in "…"
  } cases[] = {
      {"dot-dot name", package({{.name = "../evil", .content = "x"}}), cleanMessage("../evil")},
      {"dot-dot inside", package({{.name = "assets/../../evil", .content = "x"}}),
       cleanMessage("assets/../../evil")},
      {"absolute name", package({{.name = escape + "/abs", .content = "x"}}),
       cleanMessage(escape + "/abs")},
      {"backslashes", package({{.name = "..\\..\\evil", .content = "x"}}),
       cleanMessage("..\\..\\evil")},
      {"dot-slash prefix", package({{.name = "./bin/other", .content = "x"}}),
       cleanMessage("./bin/other")},
      {"trailing slash", package({{.name = "assets/", .type = '5'}}), cleanMessage("assets/")},
      {"pax name with NUL",
       package(
           {craft::Pax({{"path", std::string("a\0/../../b", 10)}}), {.name = "a", .content = "x"}}),
       cleanMessage(std::string("a\0/../../b", 10))},
      {"pax name escaping",
       package({craft::Pax({{"path", "../../pax-evil"}}), {.name = "ok", .content = "x"}}),
       cleanMessage("../../pax-evil")},
      {"symbolic link", package({{.name = "link", .type = '2', .linkname = escape}}),
       "unsupported tar entry type for link"},
      {"hard link", package({{.name = "hard", .type = '1', .linkname = "bin/app"}}),
       "unsupported tar entry type for hard"},
      {"character device", package({{.name = "dev", .type = '3'}}),
       "unsupported tar entry type for dev"},
      {"block device", package({{.name = "blk", .type = '4'}}),
       "unsupported tar entry type for blk"},
      {"FIFO", package({{.name = "fifo", .type = '6'}}), "unsupported tar entry type for fifo"},
      {"pax global header",
       package({{.name = "pax_global_header", .content = "6 a=b\n", .type = 'g'}}),
       "unsupported tar entry type for pax_global_header"},
      {"file twice", package({{.name = "bin/app", .content = "#!/bin/sh\n"}}),
       "duplicate package path: bin/app"},
      {"directory then file",
       package({{.name = "assets", .type = '5'}, {.name = "assets", .content = "x"}}),
       "duplicate package path: assets"},
      // The tar reader cannot skip an entry of negative size, so it stops there.
      {"negative size", package({{.name = "neg", .sizeField = base256(-1)}}), "read tar: …"},
      {"base-256 giant size", package({{.name = "huge", .sizeField = base256(int64_t{1} << 40)}}),
       "invalid file size for huge"},
      {"octal giant size",
       package({{.name = "huge", .sizeField = craft::Octal(077777777777ull, 12)}}),
       "invalid file size for huge"},
      {"declared size past the data",
       craft::Gzip(craft::Tar({{.name = "bin/app", .content = "ab", .sizeField = base256(1 << 20)}},
                              false)),
       "read tar: …"},
      {"bad header checksum", package({{.name = "x", .content = "x", .badChecksum = true}}),
       "read tar: …"},
      {"listed digest wrong", package({}, liar(appDigest, std::string(64, 'a'))),
       "checksum mismatch for bin/app"},
      {"listed file absent", package({}, liar("\"bin/app\"", "\"bin/gone\"")),
       "checksum mismatch for bin/gone"},
      {"unlisted file", package({{.name = "extra", .content = "x"}}, goodList),
       "checksum file list does not match package contents"},
      {"list names itself", package({}, liar("\"bin/app\"", "\"checksums.json\"")),
       "checksums.json cannot checksum itself"},
      {"list names an escape", package({}, liar("\"bin/app\"", "\"../bin/app\"")),
       cleanMessage("../bin/app")},
  };

  // A store that already holds one app.
  std::string good = dir.Write("good.zpa", package({}));
  ASSERT_TRUE(VerifyFile(DefaultEnv(), good)) << VerifyFile(DefaultEnv(), good).error().message();
  auto first = RunZpapack({"store", "good.zpa", "--store-dir", "store"}, dir.path());
  ASSERT_EQ(first.status, 0) << first.err;

  for (size_t i = 0; i < std::size(cases); ++i)
    dir.Write("hostile/" + std::to_string(i) + ".zpa", cases[i].bytes);
  const auto before = snapshot(dir.path());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string file = "hostile/" + std::to_string(i) + ".zpa";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"validate", file},
          {"store", file, "--store-dir", "store", "--force"}}) {
      auto r = RunZpapack(args, dir.path());
      EXPECT_EQ(r.status, 1) << c.label << " " << args[0];
      EXPECT_EQ(r.out, "") << c.label << " " << args[0];
      if (c.message.ends_with("…")) {
        std::string head =
            "zpapack: " + c.message.substr(0, c.message.size() - std::string("…").size());
        EXPECT_EQ(r.err.rfind(head, 0), 0u) << c.label << " " << args[0] << ": " << r.err;
      } else {
        EXPECT_EQ(r.err, "zpapack: " + c.message + "\n") << c.label << " " << args[0];
      }
    }
  }
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_FALSE(fs::exists(escape));
  EXPECT_FALSE(fs::exists(dir.path() + "/../evil"));
}

TEST(HostilePackages, TarCutAtEveryBlockIsRefused) {
  // The tar stream cut at every block boundary and inside every block, each
  // cut compressed as a complete gzip stream: an archive that ends at a
  // header boundary simply ends early, so the package lacks files; any other
  // cut is a read error.
  craft::TempDir dir;
  std::vector<Entry> entries = {{.name = "bin/app", .content = std::string(700, 'a')},
                                {.name = "manifest.json", .content = kManifest}};
  entries.push_back({.name = "checksums.json", .content = craft::ChecksumsFor(entries)});
  const std::string tar = craft::Tar(entries);
  for (size_t cut = 0; cut + 1024 < tar.size(); cut += 256) {
    auto pkg = VerifyFile(DefaultEnv(), dir.Write("cut.zpa", craft::Gzip(tar.substr(0, cut))));
    ASSERT_FALSE(pkg) << "cut at " << cut;
    const std::string& m = pkg.error().message();
    if (cut % 512 == 0) {
      EXPECT_TRUE(m == "manifest.json is missing" || m == "checksums.json is missing" ||
                  m.rfind("read tar: ", 0) == 0)
          << "cut at " << cut << ": " << m;
    } else {
      EXPECT_EQ(m.rfind("read tar: ", 0), 0u) << "cut at " << cut << ": " << m;
    }
  }
  // A damaged gzip trailer (CRC-32 and length) behind an intact archive.
  std::string gz = craft::Gzip(tar);
  gz[gz.size() - 8] ^= 0x55;
  auto pkg = VerifyFile(DefaultEnv(), dir.Write("crc.zpa", gz));
  ASSERT_FALSE(pkg);
  EXPECT_EQ(pkg.error().message().rfind("read tar: ", 0), 0u) << pkg.error().message();
}

// A package built by the tool, cut anywhere in its last 16 bytes (the end of
// the deflate data and the gzip trailer, all after the tar end marker), fails
// validate. So does a member that goes on with a long run of zeros after the
// end marker, a small or a large package alike; the padding tar tools add is
// taken.
TEST(HostilePackages, CutOrOverlongLastMemberIsRefused) {
  craft::TempDir dir;
  dir.Write("src/manifest.json", kManifest);
  dir.Write("src/bin/app", "#!/bin/sh\n", 0755);
  auto built = RunZpapack({"build", "src", "--output", "real.zpa"}, dir.path());
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string real = *ReadFile(DefaultEnv(), dir.At("real.zpa"));
  for (size_t cut = 1; cut <= 16; ++cut) {
    dir.Write("cut.zpa", real.substr(0, real.size() - cut));
    auto r = RunZpapack({"validate", "cut.zpa"}, dir.path());
    EXPECT_EQ(r.status, 1) << "cut " << cut;
    EXPECT_EQ(r.err.rfind("zpapack: read tar: gzip: ", 0), 0u) << "cut " << cut << ": " << r.err;
  }

  std::string noise(3 << 19, '\0');
  uint32_t x = 99;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  for (bool large : {false, true}) {
    std::vector<Entry> entries = {{.name = "bin/app", .content = "#!/bin/sh\n"},
                                  {.name = "manifest.json", .content = kManifest}};
    if (large) entries.push_back({.name = "noise", .content = noise});
    entries.push_back({.name = "checksums.json", .content = craft::ChecksumsFor(entries)});
    const std::string tar = craft::Tar(entries);
    dir.Write("padded.zpa", craft::Gzip(tar + std::string(9216, '\0')));
    auto padded = RunZpapack({"validate", "padded.zpa"}, dir.path());
    EXPECT_EQ(padded.status, 0) << large << ": " << padded.err;
    dir.Write("long.zpa", craft::Gzip(tar + std::string(8 << 20, '\0')));
    auto r = RunZpapack({"validate", "long.zpa"}, dir.path());
    EXPECT_EQ(r.err,
              "zpapack: read tar: gzip: more than 1048576 bytes after the end of the archive\n")
        << large;
  }
}

}  // namespace
}  // namespace zpa

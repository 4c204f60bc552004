/*
 * Tests architecture name mapping, de-duplication and sort order. Also tests the trimming and path
 * rewriting that normalize applies, and which fields it leaves alone.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "manifest/parse.h"

namespace zpa {
namespace {

using Names = std::vector<std::string>;

TEST(NormalizeArchitectures, DropsEmptiesAndDuplicatesAndSorts) {
  // " X86_64" and "amd64" collapse to one amd64, "" is dropped, and the unknown "riscv64" passes
  // through; the result is in byte order.
  EXPECT_EQ(NormalizeArchitectures({" X86_64", "amd64", "", "AArch64", "riscv64"}),
            (Names{"amd64", "arm64", "riscv64"}));
  EXPECT_EQ(NormalizeArchitectures({}), Names{});
  EXPECT_EQ(NormalizeArchitectures({"  ", "\t"}), Names{});
}

// A manifest may list very many: 50,000 distinct names (each also given
// again in upper case, and every alias) come out once each, in order.
TEST(NormalizeArchitectures, ManyNames) {
  Names names, want;
  for (int i = 0; i < 50000; ++i) {
    names.push_back("cpu" + std::to_string(i));
    want.push_back("cpu" + std::to_string(i));
  }
  // Every seventh name is added again with a leading space and in upper case, and must fold into
  // the lower-case entry already present.
  for (int i = 0; i < 50000; i += 7) names.push_back(" CPU" + std::to_string(i));
  for (const char* alias : {"x86_64", "amd64", "aarch64", "i686", "armhf"}) names.push_back(alias);
  // The five aliases reduce to four results, since x86_64 and amd64 both give amd64.
  for (const char* result : {"386", "amd64", "arm", "arm64"}) want.push_back(result);
  // Byte order puts "386" and the arm names before every "cpu" name, and "cpu10" before "cpu2".
  std::sort(want.begin(), want.end());
  EXPECT_EQ(NormalizeArchitectures(names), want);
}

TEST(NormalizeArchitecture, Aliases) {
  const std::pair<std::string, std::string> cases[] = {
      {"i686", "386"},
      {"LINUX/386", "386"},
      {"x86-64", "amd64"},
      {"linux/amd64", "amd64"},
      {"arm64v8", "arm64"},
      {"linux/arm64/v8", "arm64"},
      {"ARMHF", "arm"},
      {"armv7l", "arm"},
      {"linux/arm/v6", "arm"},
      {" MIPS ", "mips"},
      {"linux/arm/v8", "linux/arm/v8"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeArchitecture(in), want) << in;
}

TEST(Normalize, PathsAndWords) {
  EXPECT_EQ(normalizeRelativePath(" assets\\img\\icon.png\t"), "assets/img/icon.png");
  EXPECT_EQ(normalizeRelativePath(" ./a//b/ "), "./a//b/");
  // An ideographic space (U+3000) is trimmed too, leaving an empty path.
  EXPECT_EQ(normalizeRelativePath("\u3000"), "");
  EXPECT_EQ(normalizeHTTPPath("   "), "/");
  EXPECT_EQ(normalizeHTTPPath(" /app "), "/app");

  Manifest m;
  m.ID = " id ";
  m.Runtime = " Native ";
  m.Web.Listen = "PORT";
  m.Web.OpenMode = " In-App ";
  m.Native = NativeSpec{" bin\\app ", {" a ", "   "}, " . "};
  m.Docker = DockerSpec{" c\\compose.yml"};
  m.Wizard = WizardSpec{" w\\i.json ", "", WizardBindings{" ${field.p} ", {}, {}}};
  m.Store = StoreSpec{" c ", "", "", "", ""};
  normalize(m);
  EXPECT_EQ(m.ID, "id");
  EXPECT_EQ(m.Runtime, "native");
  EXPECT_EQ(m.Web.Listen, "port");
  EXPECT_EQ(m.Web.OpenMode, "in-app");
  EXPECT_EQ(m.Web.OpenPath, "/");
  EXPECT_EQ(m.Web.HealthPath, "/");
  EXPECT_EQ(m.Native->Executable, "bin/app");
  // The blank argument stays in its place as an empty string.
  EXPECT_EQ(m.Native->Args, (Names{"a", ""}));
  EXPECT_EQ(m.Native->WorkingDir, ".");
  EXPECT_EQ(m.Docker->Compose, "c/compose.yml");
  EXPECT_EQ(m.Wizard->Install, "w/i.json");
  // Bindings and Store keep their padding, because normalize does not touch them.
  EXPECT_EQ(m.Wizard->Bindings->PreferredPort, " ${field.p} ");
  EXPECT_EQ(m.Store->Category, " c ");
}

}  // namespace
}  // namespace zpa

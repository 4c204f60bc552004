// Depth and size limits on hostile input: deep nesting ends in an error (not
// a stack overflow), oversized pax and long-name records are refused, and a
// decompression bomb is streamed with bounded memory.
#include <sys/resource.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "codec/gzip_stream_test.h"
#include "manifest/parse.h"
#include "package/compose.h"
#include "verify/craft_test.h"
#include "verify/reader.h"
#include "verify/verify.h"
#include "wizard/form.h"

namespace zpa {
namespace {

using craft::Entry;

// Reserving the full length up front keeps the 100000-piece inputs below to a single allocation.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// ru_maxrss is the process's peak resident size and never decreases, so subtracting an earlier
// reading gives how far the peak rose during the calls in between.
long maxResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A minimal manifest used as the one small file inside the crafted packages.
const char kManifest[] =
    R"({"schema": 1, "id": "com.example.limits", "version": "1.0.0", "name": "L",
  "description": "d", "runtime": "native", "web": {"listen": "socket", "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app"}})";

TEST(Limits, DeepNestingIsAnErrorAtEveryEntry) {
  craft::TempDir dir;
  auto manifest = [](const std::string& text) { return ParseManifest(text); };
  auto form = [](const std::string& text) { return ParseWizardForm(text); };
  // The compose text goes through a file and then validation; an error from either step is
  // returned as the Status.
  auto compose = [&](const std::string& text) -> Status {
    auto doc = ReadDockerCompose(DefaultEnv(), dir.Write("compose.yml", text));
    if (!doc) return Fail(doc.error());
    return validateDockerCompose(*doc);
  };
  // A success maps to an empty message, so a case that unexpectedly parses fails the find below.
  auto message = [](const auto& result) {
    return result ? std::string() : result.error().message();
  };
  // Opens one text item whose initValue is where the nesting is placed; 50000 copies of {"k":[ add
  // two levels each, 100000 in all.
  const std::string formHead =
      R"({"steps": [{"stepTitle": "s", "items": [{"type": "text", "field": "f", "label": "l", "initValue": )";
  const struct {
    const char* label;
    std::function<std::string(const std::string&)> run;
    std::string input;
    const char* expected;  // part of the message
  } cases[] = {
      {"manifest arrays", [&](auto& t) { return message(manifest(t)); }, repeat("[", 100000),
       "nesting depth"},
      {"manifest objects", [&](auto& t) { return message(manifest(t)); },
       repeat(R"({"a":)", 100000), "nesting depth"},
      {"manifest member", [&](auto& t) { return message(manifest(t)); },
       R"({"schema": 1, "store": )" + repeat("[", 100000), "nesting depth"},
      {"form arrays", [&](auto& t) { return message(form(t)); }, repeat("[", 100000),
       "nesting depth"},
      {"form initValue", [&](auto& t) { return message(form(t)); },
       formHead + repeat(R"({"k":[)", 50000), "nesting depth"},
      {"compose flow sequences", [&](auto& t) { return message(compose(t)); },
       "services: " + repeat("[", 100000), "nesting deeper than"},
      {"compose flow mappings", [&](auto& t) { return message(compose(t)); },
       "services: " + repeat("{a: ", 100000), "nesting deeper than"},
      {"compose block sequences", [&](auto& t) { return message(compose(t)); },
       repeat("- ", 100000) + "v\n", "nesting deeper than"},
  };
  for (const auto& c : cases) {
    std::string got = c.run(c.input);
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.label << ": " << got;
  }

  // Just inside the limits the documents are read, and then judged on their
  // content; tearing down the deep trees must not exhaust the stack either.
  std::string deepForm = formHead + repeat("[", 9990) + repeat("]", 9990) + "}]}]}";
  // The closing "}]}]}" shuts the item, items array, step, steps array and root. The form may be
  // accepted or refused, but not for nesting.
  auto parsed = form(deepForm);
  EXPECT_TRUE(parsed || parsed.error().message().find("nesting") == std::string::npos)
      << parsed.error().message();
  // The deep array sits under an unknown key, and the required fields are missing, so the manifest
  // must fail, but on content rather than depth.
  auto deepManifest =
      manifest(R"({"schema": 1, "x": )" + repeat("[", 9995) + repeat("]", 9995) + "}");
  ASSERT_FALSE(deepManifest);
  EXPECT_EQ(deepManifest.error().message().find("nesting"), std::string::npos)
      << deepManifest.error().message();
  auto deepCompose = compose("services: " + repeat("[", 990) + repeat("]", 990) + "\n");
  ASSERT_FALSE(deepCompose);
  EXPECT_EQ(deepCompose.error().message().find("nesting"), std::string::npos)
      << deepCompose.error().message();
}

TEST(Limits, OversizedPaxAndLongNameRecordsAreRefused) {
  craft::TempDir dir;
  const std::string bigName = std::string(1 << 20, 'n');
  // A GNU long-name record whose content is a 1 MiB name ending in a NUL.
  Entry longName{.name = "././@LongLink", .content = bigName + std::string(1, '\0'), .type = 'L'};
  Entry hugeDeclared = craft::Pax({{"path", "a"}});
  // 077777777777 octal is 8^11 - 1 = 8589934591 bytes, while the entry actually carries only its
  // short pax record.
  hugeDeclared.sizeField =
      craft::Octal(077777777777ull, 12);  // 8 GiB declared, a few bytes present
  const struct {
    const char* label;
    std::vector<Entry> entries;
  } cases[] = {
      {"pax path", {craft::Pax({{"path", bigName}}), {.name = "x", .content = "x"}}},
      {"long name", {longName, {.name = "x", .content = "x"}}},
      {"huge pax size", {hugeDeclared, {.name = "x", .content = "x"}}},
  };
  for (const auto& c : cases) {
    std::string path = dir.Write("pax.zpa", craft::Gzip(craft::Tar(c.entries)));
    long before = maxResidentKiB();
    auto pkg = VerifyFile(DefaultEnv(), path);
    ASSERT_FALSE(pkg) << c.label;
    // rfind with position 0 tests for a prefix: every case must fail inside tar reading.
    EXPECT_EQ(pkg.error().message().rfind("read tar: ", 0), 0u)
        << c.label << ": " << pkg.error().message();
    // Reading only manifest.json must fail with the very message the verifier gave, since both
    // walk the same tar stream first.
    auto files = readPackageFiles(DefaultEnv(), path, {{"manifest.json", 1 << 20}});
    ASSERT_FALSE(files) << c.label;
    EXPECT_EQ(files.error().message(), pkg.error().message()) << c.label;
    // 32 * 1024 KiB is 32 MiB of peak growth, so neither the declared 8 GiB nor many copies of the
    // 1 MiB name may be held in memory.
    EXPECT_LT(maxResidentKiB() - before, 32 * 1024) << c.label;
  }
}

TEST(Limits, DecompressionBombIsStreamed) {
  // 1 GiB of zeros in about a megabyte of gzip, listed with a wrong digest:
  // the verifier hashes it all in bounded memory and fails on the digest; the
  // reader passes over it without keeping it.
  craft::TempDir dir;
  const uint64_t size = uint64_t{1} << 30;
  std::vector<Entry> small = {{.name = "manifest.json", .content = kManifest}};
  std::string list = craft::ChecksumsFor(small);
  // Adding 10 to the match position places the new entry right after the brace of "files": {,
  // making big.bin the first listed file.
  list.replace(list.find("\"files\": {") + 10, 0,
               "\n    \"big.bin\": \"" + std::string(64, '0') + "\",");
  std::string path;
  {
    testing::GzipStream gz(1);
    // 2^30 is a multiple of 512, so the zeros fill whole tar blocks and the next header can follow
    // directly without padding.
    gz.Add(craft::Header({.name = "big.bin", .sizeField = craft::Octal(size, 12)}));
    gz.AddZeros(size);
    // The big entry comes first, so both readers must pass the whole gigabyte before they reach
    // the manifest and checksums.
    gz.Add(craft::Tar({{.name = "manifest.json", .content = kManifest},
                       {.name = "checksums.json", .content = list}}));
    path = dir.Write("bomb.zpa", gz.Finish());
  }
  long before = maxResidentKiB();
  auto pkg = VerifyFile(DefaultEnv(), path);
  ASSERT_FALSE(pkg);
  EXPECT_EQ(pkg.error().message(), "checksum mismatch for big.bin");
  // Asking only for manifest.json, the reader skips big.bin's content and succeeds, since it does
  // not check digests.
  auto files = readPackageFiles(DefaultEnv(), path, {{"manifest.json", 1 << 20}});
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(files->at("manifest.json"), kManifest);
  // 64 MiB of peak growth is a sixteenth of the content's size.
  EXPECT_LT(maxResidentKiB() - before, 64 * 1024);
}

}  // namespace
}  // namespace zpa

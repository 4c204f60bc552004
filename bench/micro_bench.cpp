// Micro-benchmarks of the hot pieces: the JSON reader, manifest parsing (also
// of a long architectures list), tar headers, SHA-256, CRC-32, the gzip
// writers and the gzip reader.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "codec/crc32.h"
#include "codec/gzip.h"
#include "codec/json.h"
#include "codec/parallel_gzip.h"
#include "codec/sha256.h"
#include "codec/tar.h"
#include "core/stream.h"
#include "manifest/parse.h"
#include "store/index.h"

namespace zpa {
namespace {

// Parsed as is by BM_ParseManifest, and used as a template by BM_ParseManifestArchitectures, which
// searches for the exact text "amd64", "arm64"; if that spelling changes, find returns npos and
// std::string::replace throws std::out_of_range.
constexpr std::string_view kManifest = R"({
  "schema": 1,
  "id": "com.example.notes",
  "version": "1.2.0",
  "name": "Notes",
  "description": "A small notes app that shows how a package is put together.",
  "architectures": ["amd64", "arm64"],
  "icon": "assets/icon.png",
  "runtime": "native",
  "web": {"listen": "port", "preferredPort": 7863, "openPath": "/", "healthPath": "/"},
  "native": {"executable": "bin/app", "args": ["--port=${ZORVA_PORT}"], "workingDir": "."},
  "store": {"category": "Productivity", "author": "Example Team", "summary": "Write things down."}
})";

// A checksum list of `n` entries, the biggest JSON document a package holds.
std::string checksumsText(int n) {
  // Each entry maps a path to 64 copies of one hex digit; for i = 53 it is "data/d3/f53.js" (53 %
  // 50 = 3) with 64 '5's (53 % 16 = 5).
  std::string s = "{\"algorithm\":\"sha256\",\"files\":{";
  for (int i = 0; i < n; ++i) {
    // A comma goes before every entry but the first, so n = 0 gives an empty files object.
    if (i > 0) s += ',';
    s += "\"data/d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".js\":\"";
    s += std::string(64, "0123456789abcdef"[i % 16]) + "\"";
  }
  return s + "}}";
}

// Compressible text with some noise.
std::string sampleData(size_t size) {
  std::string data(size, '\0');
  // A fixed seed and a linear congruential step make every run see the same bytes.
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245 + 12345;
    // Bits 16 and up of the state pick one of ten characters (eight letters, space, newline), so
    // the text compresses well but not trivially.
    data[i] = static_cast<char>("abcdefgh \n"[(x >> 16) % 10]);
  }
  return data;
}

void BM_JsonParseChecksums(benchmark::State& state) {
  // Built once outside the timed loop, so only parsing is measured.
  const std::string text = checksumsText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = json::ParseFirst(text);
    if (!v) state.SkipWithError(v.error().message().c_str());
    benchmark::DoNotOptimize(v);
  }
  // Throughput is iterations times input size, reported as bytes of JSON per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParseChecksums)->Arg(100)->Arg(5000);

void BM_ParseManifest(benchmark::State& state) {
  for (auto _ : state) {
    auto m = ParseManifest(kManifest);
    if (!m) state.SkipWithError(m.error().message().c_str());
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ParseManifest);

// A manifest that lists N distinct architectures: de-duplicating them takes
// time in proportion to N log N, not N squared.
void BM_ParseManifestArchitectures(benchmark::State& state) {
  std::string list;
  // Builds "cpu0", "cpu1", … joined by ", " in the same form as the list it replaces; for range 3
  // it gives "cpu0", "cpu1", "cpu2".
  for (int64_t i = 0; i < state.range(0); ++i) {
    list += (i > 0 ? ", \"cpu" : "\"cpu") + std::to_string(i) + "\"";
  }
  std::string text(kManifest);
  const std::string_view old = "\"amd64\", \"arm64\"";
  text.replace(text.find(old), old.size(), list);
  for (auto _ : state) {
    auto m = ParseManifest(text);
    if (!m) state.SkipWithError(m.error().message().c_str());
    benchmark::DoNotOptimize(m);
  }
}
// The two sizes differ fivefold, so times about five times apart fit N log N, while quadratic work
// would show about 25 times.
BENCHMARK(BM_ParseManifestArchitectures)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_TarWriteHeaders(benchmark::State& state) {
  for (auto _ : state) {
    // Sink and writer are created per iteration, so each pass writes a fresh archive of 1000
    // entries.
    StringSink sink;
    TarWriter tar(sink);
    // Names spread over 50 directories, and size 0 means no file data is written, so mainly header
    // cost is timed.
    for (int i = 0; i < 1000; ++i) {
      (void)tar.BeginFile("data/d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".js", 0,
                          0644);
      (void)tar.EndFile();
    }
    (void)tar.Close();
    benchmark::DoNotOptimize(sink.out);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TarWriteHeaders);

void BM_TarReadHeaders(benchmark::State& state) {
  StringSink sink;
  // The archive is written once outside timing; each iteration reads it again through a new
  // StringSource.
  TarWriter tar(sink);
  for (int i = 0; i < 1000; ++i) {
    (void)tar.BeginFile("data/d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".js", 0,
                        0644);
    (void)tar.EndFile();
  }
  (void)tar.Close();
  for (auto _ : state) {
    StringSource src(sink.out);
    TarReader reader(src);
    int count = 0;
    for (;;) {
      // An error result is a read failure; an empty value marks the end of the archive.
      auto e = reader.Next();
      if (!e) {
        state.SkipWithError(e.error().message().c_str());
        break;
      }
      if (!*e) break;
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TarReadHeaders);

void BM_Sha256(benchmark::State& state) {
  // 4 KiB and 128 KiB of 'x'; the hasher is built and finished inside the loop, so setup and
  // padding count too.
  const std::string data(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    Sha256 h;
    h.Update(data);
    benchmark::DoNotOptimize(h.Finish());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256)->Arg(4096)->Arg(128 * 1024);

// A short message from scratch, as the duplicate-name check hashes names.
void BM_Sha256Of(benchmark::State& state) {
  // 44 bytes, under the 56 that fit in one SHA-256 block with padding, so each call runs a single
  // compression.
  const std::string name = "assets/images/icons/some-file-name-00042.png";
  for (auto _ : state) benchmark::DoNotOptimize(Sha256Of(name));
}
BENCHMARK(BM_Sha256Of);

// The gzip check value of what the reader inflates: 0 is zlib's crc32, 1 ours.
void BM_Crc32(benchmark::State& state) {
  const std::string data(128 * 1024, 'x');
  // Both branches hash the same 128 KiB from an initial value of 0, so their bytes per second
  // compare directly.
  const bool ours = state.range(0) == 1;
  for (auto _ : state) {
    uint32_t crc = ours ? Crc32(0, data)
                        : static_cast<uint32_t>(::crc32_z(
                              0, reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32)->Arg(0)->Arg(1);

void BM_ParallelGzipWriter(benchmark::State& state) {
  // 8 MiB (8 << 20 bytes) of sample text, made once before timing; the benchmark argument (1 or 2)
  // is the writer's last constructor argument.
  const std::string data = sampleData(8 << 20);
  for (auto _ : state) {
    StringSink sink;
    ParallelGzipWriter gz(DefaultEnv(), sink, 6, static_cast<unsigned>(state.range(0)));
    (void)gz.Write(data);
    (void)gz.Close();
    benchmark::DoNotOptimize(sink.out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
// UseRealTime reports wall-clock time instead of the CPU time of the benchmark thread.
BENCHMARK(BM_ParallelGzipWriter)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the reader benchmarks inflate: the package file named by
// ZPA_BENCH_PACKAGE (for instance one that `zpapack build` made of a tree of
// bench/gen_tree.py), or else a stream of sample text.
const std::string& readerInput() {
  // A function-local static is initialised once, on first call, so both reader benchmarks share
  // the same bytes and their numbers compare.
  static const std::string input = [] {
    if (const char* path = std::getenv("ZPA_BENCH_PACKAGE")) {
      std::ifstream file(path, std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      return bytes.str();
    }
    StringSink sink;
    // The fallback is 32 MiB of sample text written at level 6.
    ParallelGzipWriter gz(DefaultEnv(), sink, 6, 2);
    (void)gz.Write(sampleData(32 << 20));
    (void)gz.Close();
    return sink.out;
  }();
  return input;
}

// The gzip reader as packages are read: inflate, CRC-32 and trailer check.
void BM_GzipReader(benchmark::State& state) {
  const std::string& input = readerInput();
  // The 256 KiB output buffer is reused across reads and iterations.
  std::string buf(256 * 1024, '\0');
  // Summed over all iterations, so the reported throughput counts decompressed output bytes, not
  // the compressed input.
  int64_t total = 0;
  for (auto _ : state) {
    StringSource src(input);
    GzipReader gz(src);
    for (;;) {
      auto n = gz.Read(buf.data(), buf.size());
      if (!n) {
        state.SkipWithError(n.error().message().c_str());
        break;
      }
      // A read of 0 bytes marks the end of the stream.
      if (*n == 0) break;
      total += static_cast<int64_t>(*n);
    }
  }
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_GzipReader)->Unit(benchmark::kMillisecond)->UseRealTime();

// zlib's own gzip decoding of the same input, for comparison.
void BM_ZlibGunzip(benchmark::State& state) {
  const std::string& input = readerInput();
  std::string buf(256 * 1024, '\0');
  int64_t total = 0;
  for (auto _ : state) {
    z_stream zs{};
    // Window bits 15 + 16 tell zlib to expect a gzip wrapper around a 32 KiB window.
    inflateInit2(&zs, 15 + 16);
    // zlib's next_in is non-const; inflate only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs.avail_in = static_cast<uInt>(input.size());
    int rc = Z_OK;
    // Each pass hands inflate the whole buffer again; the loop leaves on Z_STREAM_END or on any
    // error code.
    while (rc == Z_OK) {
      zs.next_out = reinterpret_cast<Bytef*>(buf.data());
      zs.avail_out = static_cast<uInt>(buf.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      total += static_cast<int64_t>(buf.size() - zs.avail_out);
    }
    // Anything but Z_STREAM_END, such as Z_BUF_ERROR on cut-off input or Z_DATA_ERROR, marks the
    // run failed.
    if (rc != Z_STREAM_END) state.SkipWithError("zlib inflate failed");
    inflateEnd(&zs);
  }
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_ZlibGunzip)->Unit(benchmark::kMillisecond)->UseRealTime();

// An index of N apps like the catalogues of `make bench`'s store rows.
StoreIndex benchIndex(int apps) {
  StoreIndex index{1, "Bench store", "2026-01-01T00:00:00Z", {}};
  for (int i = 0; i < apps; ++i) {
    // Drops the leading 1 to zero-pad to six digits: i = 42 gives "1000042", then "000042", so
    // "bench.app000042"; ids stay distinct for i below 1000000.
    const std::string id = "bench.app" + std::to_string(1000000 + i).substr(1);
    StoreEntry e;
    e.Schema = 1;
    e.ID = "zorva." + id;
    e.PackageID = id;
    e.Name = "Bench App " + std::to_string(i);
    e.Summary = "Generated app " + std::to_string(i) + ".";
    e.Category = "tools";
    // Varies the version per row: i = 123 gives "1.23.4" (123 % 100 = 23, 123 % 7 = 4).
    e.Version = "1." + std::to_string(i % 100) + "." + std::to_string(i % 7);
    e.Author = "Bench Author";
    e.Developer = "Bench Developer Ltd";
    e.Architectures = {"amd64", "arm64"};
    e.Icon = "icons/" + id + ".png";
    e.Detail = id + ".json";
    e.Introduction = "Bench app " + std::to_string(i) +
                     " does nothing; its row gives the index the size of a real catalogue.";
    index.Apps.push_back(std::move(e));
  }
  return index;
}

void BM_StoreIndexEncode(benchmark::State& state) {
  // The index is built once; each iteration encodes it and adds the output size to the byte count.
  const StoreIndex index = benchIndex(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = EncodeStoreIndex(index);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_StoreIndexEncode)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_StoreIndexDecode(benchmark::State& state) {
  // Encoded once outside timing, so each iteration measures decoding alone.
  const std::string text = EncodeStoreIndex(benchIndex(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto index = DecodeStoreIndex(text);
    if (!index) state.SkipWithError(index.error().message().c_str());
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StoreIndexDecode)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zpa

// Defines a global main that runs every registered benchmark, which is why it sits outside the
// namespaces.
BENCHMARK_MAIN();

// Archive bytes through the verifier and the file reader. Input that is not
// gzip already is compressed first, so that mutations reach the tar layer;
// input that begins with the gzip magic is used as it is.
#include <zlib.h>

#include <cstdlib>

#include "fuzz.h"
#include "io/files.h"
#include "verify/reader.h"
#include "verify/verify.h"

namespace zpa::fuzz {

namespace {

std::string gzipped(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

void Package(std::string_view data) {
  bool isGzip = data.size() >= 2 && data[0] == '\x1f' && data[1] == '\x8b';
  std::string path = ScratchFile("package.zpa", isGzip ? std::string(data) : gzipped(data));
  Result<VerifiedPackage> pkg = VerifyFile(DefaultEnv(), path);
  if (!pkg && pkg.error().message().empty()) std::abort();

  // The store's pass: the icon kept on the way, the file itself digested.
  // It must agree with the plain verification.
  Result<File> file = File::OpenRead(DefaultEnv(), path);
  if (!file) std::abort();
  VerifyOptions options;
  options.want = [](const zpa::Manifest& m) {
    WantedFiles want;
    if (!m.Icon.empty()) want[m.Icon] = 4096;
    return want;
  };
  options.mayWant = [](std::string_view name, int64_t size) {
    return size <= 4096 && name.size() % 2 == 0;
  };
  options.digest = true;
  Result<VerifiedPackage> stored = VerifyFile(path, *file, options);
  if (stored.has_value() != pkg.has_value()) std::abort();
  if (!stored && stored.error().message() != pkg.error().message()) std::abort();
  (void)readPackageFiles(DefaultEnv(), path,
                         {{"manifest.json", 1 << 20}, {"assets/icon.png", 4096}});
  Result<zpa::Manifest> m = LoadManifestFromPackage(DefaultEnv(), path);
  // A package that verifies has a manifest the reader can load.
  if (pkg && !m) std::abort();
}

}  // namespace zpa::fuzz

ZPA_FUZZ_TARGET(zpa::fuzz::Package)

#include "package/builder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "codec/parallel_gzip.h"
#include "codec/sha256.h"
#include "codec/tar.h"
#include "codec/yaml.h"
#include "core/text.h"
#include "io/files.h"
#include "io/whole_file.h"
#include "manifest/parse.h"
#include "package/build_steps.h"
#include "package/compose.h"
#include "package/format.h"
#include "package/ignore_file.h"
#include "wizard/bindings.h"
#include "work/file_sink.h"

namespace zpa {
namespace {

// Files are copied and hashed through one fixed buffer of this size, so the
// memory of a build does not grow with the size of the files.
constexpr size_t kCopyBufferSize = 128 * 1024;

constexpr uint32_t kExecutableMode = 0755;
constexpr uint32_t kFileMode = 0644;

// Keeps the first failure of a sequence of steps that must all run.
void keepFirst(Status& first, Status next) {
  if (first && !next) first = std::move(next);
}

Status changedWhilePackaged(const packageFile& file) {
  return Fail("file changed while it was being packaged: " + file.Path);
}

// Copies exactly `size` bytes of `in` into the current entry of `tar` and
// through `hash`. A file that ends early or still has bytes after them has
// changed since its header was written. Each read asks for one byte more
// than is left, so that a file that grew shows at once; a file of one piece
// takes a single read.
Status copyEntryContent(File& in, uint64_t size, TarWriter& tar, Sha256& hash,
                        const packageFile& file, std::vector<char>& buffer,
                        const std::function<void(int64_t)>& read) {
  uint64_t left = size;
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), left + 1));
    Result<size_t> n = in.Read(buffer.data(), want);
    if (!n) return FailWrap("hash " + file.Path, n.error());
    if (*n > left) return changedWhilePackaged(file);
    if (*n == 0) return left == 0 ? Status() : changedWhilePackaged(file);
    std::string_view chunk(buffer.data(), *n);
    hash.Update(chunk);
    if (Status s = tar.Write(chunk); !s) return s;
    left -= *n;
    if (read) read(static_cast<int64_t>(*n));
    // A short read that reaches the size is the end of a regular file.
    if (left == 0 && *n < want) return {};
  }
}

// Writes one entry and returns the digest of its content, computed from the
// same bytes that go into the archive. Failures to read the source file are
// reported as "hash <path>: <cause>"; failures of the archive are unchanged.
Result<std::string> writeHashedEntry(Env& env, TarWriter& tar, const packageFile& file,
                                     std::vector<char>& buffer,
                                     const std::function<void(int64_t)>& read = {}) {
  const uint32_t mode = file.Executable ? kExecutableMode : kFileMode;
  if (file.Data) {
    Status s = tar.BeginFile(file.Path, file.Data->size(), mode);
    if (s) s = tar.Write(*file.Data);
    if (s) s = tar.EndFile();
    if (!s) return Fail(s.error());
    if (read) read(static_cast<int64_t>(file.Data->size()));
    return HexDigest(Sha256Of(*file.Data));
  }
  Result<File> in = File::OpenRead(env, file.Absolute);
  if (!in) return FailWrap("hash " + file.Path, in.error());
  // The header takes the size of the file as it is now, from the open file.
  Result<struct stat> st = in->Stat();
  if (!st) return FailWrap("hash " + file.Path, st.error());
  const uint64_t size = static_cast<uint64_t>(st->st_size);
  Status s = tar.BeginFile(file.Path, size, mode);
  thread_local Sha256 hash;
  if (s) s = copyEntryContent(*in, size, tar, hash, file, buffer, read);
  if (s) s = tar.EndFile();
  if (!s) {
    (void)hash.Finish();  // ready for the next file
    return Fail(s.error());
  }
  return HexDigest(hash.Finish());
}

// Writes the whole archive into `file`: the entries in order, each hashed as
// it is copied, then checksums.json, the end marker and the gzip trailer;
// flushes the file to stable storage and closes it. Returns the uncompressed
// size of all entries, checksums.json included.
Result<int64_t> writeArchive(File& file, const std::vector<packageFile>& files,
                             const Progress& progress) {
  checksumsFile checksums{std::string(kChecksumsAlgorithm), {}};
  int64_t bytes = 0;
  Env& env = file.env();
  FileSink sink(file);
  ParallelGzipWriter gzip(env, sink);
  TarWriter tar(gzip);
  std::vector<char> buffer(kCopyBufferSize);
  Status status;
  int64_t total = 0;
  for (const packageFile& entry : files) total += entry.Size;
  int64_t done = 0;
  std::function<void(int64_t)> read;
  if (progress) {
    read = [&](int64_t n) {
      done += n;
      progress(done, total);
    };
  }
  for (const packageFile& entry : files) {
    Result<std::string> digest = writeHashedEntry(env, tar, entry, buffer, read);
    if (!digest) {
      status = Fail(digest.error());
      break;
    }
    checksums.Files[entry.Path] = std::move(*digest);
    bytes += entry.Size;
  }
  if (status) {
    // The checksum list is always the last entry.
    const std::string text = EncodeChecksumsFile(checksums);
    bytes += static_cast<int64_t>(text.size());
    status = tar.BeginFile(kChecksumsFileName, text.size(), kFileMode);
    if (status) status = tar.Write(text);
    if (status) status = tar.EndFile();
  }
  keepFirst(status, tar.Close());
  keepFirst(status, gzip.Close());
  keepFirst(status, sink.Flush());
  if (status) status = file.Sync();
  keepFirst(status, file.Close());
  if (!status) return Fail(status.error());
  return bytes;
}

// Sets Data of the manifest.json entry to the re-encoded manifest.
void replaceManifest(std::vector<packageFile>& files, const Manifest& m) {
  for (packageFile& file : files) {
    if (file.Path == kManifestFileName) {
      file.Data = EncodeManifest(m) + "\n";
      file.Size = static_cast<int64_t>(file.Data->size());
      return;
    }
  }
}

// The manifest is read before the walk refuses links and special files. A
// FIFO would wait for a writer and a device may never end, so a manifest.json
// that is neither a file nor a directory is refused first, in the walk's words.
Status checkManifestKind(Env& env, const std::string& root) {
  const std::string path = JoinPath(root, kManifestFileName);
  Result<struct stat> target = Stat(env, path);
  if (!target || S_ISREG(target->st_mode) || S_ISDIR(target->st_mode)) return {};
  Result<struct stat> own = Lstat(env, path);
  if (own && S_ISLNK(own->st_mode)) {
    return Fail("symbolic links are not allowed: " + std::string(kManifestFileName));
  }
  return Fail("unsupported special file: " + std::string(kManifestFileName));
}

// Reads manifest.json of the source directory `root`.
Result<Manifest> loadSourceManifest(Env& env, const std::string& root) {
  Status s = checkManifestKind(env, root);
  if (!s) return Fail(s.error());
  return LoadManifest(env, JoinPath(root, kManifestFileName));
}

Result<std::string> outputPath(Env& env, std::string_view output, const Manifest& m) {
  std::string path(TrimSpace(output));
  if (path.empty()) path = m.ID + "-" + m.Version + ".zpa";
  return AbsolutePath(env, path);
}

// What may stand at the output path to be replaced: nothing, a regular file
// or a directory (putInPlace). A link is refused, whatever it names: the
// rename would replace the link itself (/dev/stdout, say); so are devices,
// FIFOs and sockets.
Status checkOutputKind(Env& env, const std::string& output) {
  Result<struct stat> own = Lstat(env, output);
  if (!own) return own.error().IsNotFound() ? Status() : Fail(own.error());
  if (S_ISREG(own->st_mode) || S_ISDIR(own->st_mode)) return {};
  return Fail("output is not a regular file: " + output);
}

// The output must lie outside the source and may replace an existing file
// only with `force`, and only one of the kinds above. Creates the output's
// directory.
Status checkOutput(Env& env, const std::string& root, const std::string& output, bool force) {
  Result<bool> inside = pathInside(root, output);
  if (!inside) return Fail(inside.error());
  if (*inside) return Fail("output package must be outside the source directory");
  Result<struct stat> st = Stat(env, output);
  if (st && !force) return Fail("output already exists: " + output);
  if (!st && !st.error().IsNotFound()) return Fail(st.error());
  if (Status s = checkOutputKind(env, output); !s) return s;
  return MakeDirs(env, DirName(output));
}

// Moves the finished temporary package to the output name and makes the
// rename durable. The rename replaces an existing file in one step: a failed
// build never leaves the user without the old package. An existing output
// that is a directory cannot be renamed over; with `force` an empty one is
// removed first, while a non-empty one stays and fails the rename. The kind
// of what stands there is checked again, as it may have changed meanwhile.
// writeArchive has synced and closed the file, so Commit only renames it
// and syncs the directory; the package keeps the temporary file's mode.
Status putInPlace(Env& env, StagedFile& package, bool force) {
  const std::string& output = package.target();
  if (Status s = checkOutputKind(env, output); !s) return s;
  if (force) {
    Result<struct stat> st = Lstat(env, output);
    if (st && S_ISDIR(st->st_mode)) (void)RemoveDir(env, output);
  }
  return package.Commit();
}

// A package whose manifest.json or checksums.json is larger than readers
// accept could be written but never verified: refuse it before writing. The
// checksum list's length does not depend on the digests' values.
Status checkMetadataSize(const std::vector<packageFile>& files) {
  checksumsFile sizing{std::string(kChecksumsAlgorithm), {}};
  const std::string anyDigest(64, '0');
  for (const packageFile& file : files) {
    if (file.Path == kManifestFileName && file.Size > maxPackageMetadataSize) {
      return Fail("package metadata is too large");
    }
    sizing.Files.emplace_hint(sizing.Files.end(), file.Path, anyDigest);
  }
  if (static_cast<int64_t>(EncodeChecksumsFile(sizing).size()) > maxPackageMetadataSize) {
    return Fail("package metadata is too large");
  }
  return {};
}

// What the checks of a source directory found.
struct CheckedSource {
  Manifest Loaded;          // as read, store defaults not filled
  StoreDefaults Defaults;   // the manifest that is packaged, and what was filled
  std::vector<packageFile> Files;  // manifest.json re-encoded when defaults were filled
};

// The checks Build and ValidateSource share, in order: the manifest, the
// ignore file, the tree, the store defaults, the wizard forms, the Compose
// file and the sizes of the package's metadata. Nothing is written.
Result<CheckedSource> checkSource(Env& env, const std::string& root) {
  CheckedSource out;
  Result<Manifest> loaded = loadSourceManifest(env, root);
  if (!loaded) return Fail(loaded.error());
  Result<IgnoreRules> ignore = LoadIgnoreFile(env, root);
  if (!ignore) return Fail(ignore.error());
  if (Status s = CheckIgnoreKeepsRequired(*ignore, *loaded); !s) return Fail(s.error());
  Result<std::vector<packageFile>> files = collectPackageFiles(env, root, *loaded, *ignore);
  if (!files) return Fail(files.error());
  out.Loaded = std::move(*loaded);
  out.Files = std::move(*files);
  out.Defaults = ApplyStoreDefaults(out.Loaded);
  if (!out.Defaults.Filled.empty()) replaceManifest(out.Files, out.Defaults.AppManifest);
  Status s = ValidateWizardManifest(out.Defaults.AppManifest, sourceWizardFile(env, root));
  if (s) s = validateSourceDockerCompose(env, root, out.Defaults.AppManifest);
  if (s) s = checkMetadataSize(out.Files);
  if (!s) return Fail(s.error());
  return out;
}

// Every file the package would hold opens, as the build opens it to hash and
// archive it: a source that validates can be read by the build. The first
// that cannot is reported in the build's words.
Status checkReadable(Env& env, const std::vector<packageFile>& files) {
  for (const packageFile& file : files) {
    if (file.Data) continue;
    Result<File> in = File::OpenRead(env, file.Absolute);
    if (!in) return FailWrap("hash " + file.Path, in.error());
  }
  return {};
}

}  // namespace

Result<std::string> filepathAbs(Env& env, std::string_view path) {
  std::string_view trimmed = TrimSpace(path);
  if (trimmed.empty()) return Fail("path is required");
  return AbsolutePath(env, std::string(trimmed));
}

Result<bool> pathInside(const std::string& base, const std::string& target) {
  const std::string b = CleanPath(base);
  const std::string t = CleanPath(target);
  if (b == "/" || t == b) return true;
  return HasPrefix(t, b + "/");
}

Status validateSourceDockerCompose(Env& env, const std::string& root, const Manifest& m) {
  if (m.Runtime != "docker" || !m.Docker) return {};
  Result<yaml::Document> doc = ReadDockerCompose(env, JoinPath(root, m.Docker->Compose));
  if (!doc) return Fail(doc.error());
  Status s = validateDockerCompose(*doc);
  if (!s) return s;
  return validateComposeWizardInterpolation(*doc);
}

Result<BuildResult> Build(Env& env, std::string_view source, std::string_view output, bool force,
                          const Progress& progress) {
  // A blank source names the working directory, unlike ValidateSource's path.
  std::string_view trimmed = TrimSpace(source);
  Result<std::string> root = AbsolutePath(env, trimmed.empty() ? "." : std::string(trimmed));
  if (!root) return Fail(root.error());
  Result<struct stat> st = Stat(env, *root);
  if (!st) return Fail(st.error());
  if (!S_ISDIR(st->st_mode)) return Fail("source must be a directory");
  Result<CheckedSource> checked = checkSource(env, *root);
  if (!checked) return Fail(checked.error());
  const Manifest& m = checked->Defaults.AppManifest;

  Result<std::string> out = outputPath(env, output, m);
  if (!out) return Fail(out.error());
  Status s = checkOutput(env, *root, *out, force);
  if (!s) return Fail(s.error());

  // Until it is renamed into place, the temporary package is removed on
  // every failure.
  Result<StagedFile> package = StagedFile::Create(env, *out, ".zpa-build-");
  if (!package) return Fail(package.error());
  Result<int64_t> written = writeArchive(package->file(), checked->Files, progress);
  if (!written) return Fail(written.error());
  s = putInPlace(env, *package, force);
  if (!s) return Fail(s.error());

  BuildResult result;
  result.Path = *out;
  result.ID = m.ID;
  result.Version = m.Version;
  result.FileCount = static_cast<int64_t>(checked->Files.size()) + 1;
  result.Bytes = *written;
  result.FilledDefaults = std::move(checked->Defaults.Filled);
  return result;
}

Result<SourceCheck> ValidateSource(Env& env, std::string_view path) {
  Result<std::string> root = filepathAbs(env, path);
  if (!root) return Fail(root.error());
  Result<CheckedSource> checked = checkSource(env, *root);
  if (!checked) return Fail(checked.error());
  if (Status s = checkReadable(env, checked->Files); !s) return Fail(s.error());
  return SourceCheck{std::move(checked->Loaded), static_cast<int64_t>(checked->Files.size())};
}

}  // namespace zpa

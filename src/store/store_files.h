// The files of a store directory as the catalog verbs see them: the store's
// own files found on disk (their kinds are store/layout.h's), which of them
// the listed rows refer to, and the reading and writing of index.json under
// the store's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "io/files.h"
#include "store/detail_file.h"
#include "store/index.h"
#include "store/layout.h"
#include "store/name_hashes.h"

namespace zpa {

// A temporary file changed more recently than this may belong to a command
// that is still running (an import writes its copy before it takes the lock),
// so prune leaves it for a later run.
inline constexpr std::chrono::minutes kTemporaryInUse{10};

// One file of the store, by its path relative to the store directory.
struct StoreFile {
  StoreFileKind Kind = StoreFileKind::Detail;
  std::string Path;
  int64_t Size = 0;
  bool Recent = false;  // a temporary file changed within kTemporaryInUse
};

// The store directory, trimmed and made absolute; it must be a directory.
Result<std::string> OpenStoreDir(Env& env, std::string_view storeDir);

// A store directory held under its lock (the one imports take) for as long
// as the value lives.
struct LockedStore {
  std::string Dir;  // absolute
  File Lock;
};
Result<LockedStore> LockStore(Env& env, std::string_view storeDir);

// The faults of the store directory `dir`'s packages/, icons/ and trust/, one line
// each ("packages is a symbolic link: a store's packages/ must be a directory
// of its own", or "... is not a directory: ..."); none when each is a
// directory of the store's own or does not exist yet. Through a link there,
// a command would read, write or delete files outside the store.
std::vector<std::string> StoreDirProblems(Env& env, const std::string& dir);
// The first of StoreDirProblems as the failure of every command that writes
// or deletes under packages/, icons/ or trust/ (or reads packages there).
Status CheckStoreDirs(Env& env, const std::string& dir);

// The store directory that holds `path` (a file or directory that may not
// exist yet): the nearest directory at or above the one `path` goes into
// that holds any of a store's own names, an index.json or a packages/,
// icons/ or trust/ directory. A store being made has only some of them (a
// trust policy alone, say), and a web server already serves it. The
// directories are those named on the way up and, where a link is on the way,
// those the path really lies in (the latter named through ".."). Nothing
// when there is none.
Result<std::optional<std::string>> EnclosingStore(Env& env, const std::string& path);

// A secret key never lies in a store: a web server serving the store would
// serve the key too. Fails when the secret key file `keyPath` lies in one:
// - a key about to be written (no `store`): in any store EnclosingStore
//   finds, "<keyPath> would lie in the store directory <dir>, which a web
//   server serves; keep secret keys outside it";
// - a key used on the store directory `store` (absolute): inside it,
//   through links in its path too, "<keyPath> lies inside the store
//   directory <store>: a secret key never goes in a store; keep it outside".
//   (A key named by a link is read where the link leads; a key there inside
//   the store is a secret key file the store holds: SecretKeyFileInStore.)
Status CheckSecretKeyOutsideStore(Env& env, const std::string& keyPath,
                                  std::optional<std::string_view> store = std::nullopt);
// The failure for the file `path` of a store that holds a secret key:
// "<path> is a secret key file: a secret key never goes in a store; move it
// out and keep it elsewhere".
Error SecretKeyFileInStore(std::string_view path);

// The index.json of the store directory `dir`, which must exist, read and
// decoded as an import reads it ("decode index.json: %w" when it does not).
Result<StoreIndex> ReadListedIndex(Env& env, const std::string& dir);

// Writes `index` as index.json (through a temporary file and a rename): rows
// sorted by ID, schema 0 made 1, the default title when it has none, the
// update time set to now.
Status WriteStoreIndex(Env& env, const std::string& dir, StoreIndex index);

// The regular files of the store's own kinds, in byte order of path within
// the store directory, packages/ and icons/ (which CheckStoreDirs must
// accept). A root .json file is listed as a Detail whether or not it decodes
// as one. Links and other files that are not regular are left out.
Result<std::vector<StoreFile>> ListStoreFiles(Env& env, const std::string& dir);

// Hands `add` every path a row refers to, directly or through its detail
// file (`detail`, as read, when the row names one), lexically cleaned, some
// more than once. A row also keeps its layout package path, so that the
// package of a row whose detail file is damaged never looks unreferenced.
void ForEachReferencedPath(const StoreEntry& row, const DetailRead* detail,
                           const std::function<void(const std::string& path)>& add);
// Every path the rows refer to (ForEachReferencedPath).
std::set<std::string> ReferencedPaths(const std::vector<StoreEntry>& rows, DetailCache& details);

// The files of the store's kinds that no row refers to: detail files (only
// those IsDetailFile accepts), package files, icons and every temporary file.
// `referenced` holds, sealed, the paths ForEachReferencedPath gives of every
// row.
Result<std::vector<StoreFile>> FindUnreferenced(Env& env, const std::string& dir,
                                                const NameHashes& referenced);
// The same of rows in memory.
Result<std::vector<StoreFile>> FindUnreferenced(Env& env, const std::string& dir,
                                                const std::vector<StoreEntry>& rows,
                                                DetailCache& details);

}  // namespace zpa

#include "catalog/catalog_page.h"

#include <sys/stat.h>

#include <cerrno>

#include "catalog/page_html.h"
#include "codec/signature_io.h"
#include "io/files.h"
#include "io/whole_file.h"
#include "manifest/paths.h"
#include "store/store_files.h"

namespace zpa {

namespace {

// Whether the store-relative path `rel` is a clean path to a regular file of
// the store (a link is not followed).
Result<bool> isStoreFile(Env& env, const std::string& dir, std::string_view rel) {
  if (!CleanPackagePath(rel)) return false;
  Result<struct stat> st = Lstat(env, JoinPath(dir, rel));
  if (!st) {
    const int err = st.error().SysErrno();
    if (err == ENOENT || err == ENOTDIR) return false;
    return Fail(st.error());
  }
  return S_ISREG(st->st_mode);
}

// The card of one row: its detail file only when it is sound and agrees with
// the row, else the row alone.
Result<PageCard> cardOf(Env& env, const std::string& dir, const StoreEntry& row,
                        DetailCache& details) {
  PageCard card{row, std::nullopt, false, false};
  if (!row.Detail.empty()) {
    const DetailRead& read = details.Get(row.Detail);
    if (IsDetailFile(read, row.Detail) && read.Entry->ID == row.ID &&
        read.Entry->Version == row.Version && read.Entry->Package) {
      card.Detail = read.Entry;
    }
  }
  if (!row.Icon.empty()) {
    Result<bool> icon = isStoreFile(env, dir, row.Icon);
    if (!icon) return Fail(icon.error());
    card.HasIcon = *icon;
  }
  if (card.Detail) {
    Result<bool> sig = isStoreFile(env, dir, PackageSignaturePath(card.Detail->Package->Path));
    if (!sig) return Fail(sig.error());
    card.HasSignature = *sig;
  }
  return card;
}

}  // namespace

Result<CatalogPage> WriteCatalogPage(Env& env, std::string_view storeDir) {
  Result<LockedStore> store = LockStore(env, storeDir);
  if (!store) return Fail(store.error());
  const std::string& dir = store->Dir;
  if (Status s = CheckStoreDirs(env, dir); !s) return Fail(s.error());
  Result<StoreIndex> index = ReadListedIndex(env, dir);
  if (!index) return Fail(index.error());

  StorePage page{index->Name, index->UpdatedAt, {}, std::nullopt};
  CatalogPage result;
  // A signature there that is not a regular file, or does not parse, fails
  // the page rather than leave the store's key off it.
  const std::string snapshotSig = JoinPath(dir, kSnapshotSignaturePath);
  if (Result<struct stat> st = Lstat(env, snapshotSig); st) {
    Result<Signature> sig = ReadSignatureFile(env, snapshotSig);
    if (!sig) return Fail(sig.error());
    page.SigningKey = sig->Id;
  } else if (!st.error().IsNotFound()) {
    return Fail(st.error());
  }

  DetailCache details(env, dir);
  page.Cards.reserve(index->Apps.size());
  for (const StoreEntry& row : index->Apps) {
    Result<PageCard> card = cardOf(env, dir, row, details);
    if (!card) return Fail(card.error());
    if (!card->Detail) ++result.WithoutDetails;
    page.Cards.push_back(std::move(*card));
  }

  Result<StagedFile> staged =
      StageFileWithData(env, JoinPath(dir, kPageFileName), StorePageHTML(page));
  if (!staged) return Fail(staged.error());
  if (Status s = staged->Commit(); !s) return Fail(s.error());
  result.Apps = static_cast<int64_t>(page.Cards.size());
  result.SigningKey = page.SigningKey;
  return result;
}

}  // namespace zpa

// index.json bytes through the decoder; a decoded index must encode to text
// that decodes again to the same encoding, and the update an import stages
// over the same bytes (of one row, or of several at once) must be the plain
// update of the decoded index.
#include <cstdlib>
#include <vector>

#include "fuzz.h"
#include "io/files.h"
#include "store/index.h"
#include "store/index_model_test.h"

namespace zpa::fuzz {

namespace {

void stagedUpdate(std::string_view data) {
  const std::string path = ScratchFile("index.json", data);
  Result<zpa::StoreIndex> before = ReadStoreIndex(DefaultEnv(), path);
  StoreEntry entry;
  entry.ID = "zorva.m";
  entry.PackageID = "m";
  entry.Name = "M";
  entry.Version = "1";
  Result<StagedIndexUpdate> staged = StageStoreIndexUpdate(
      DefaultEnv(), path, entry, [](const StoreEntry&) -> Status { return {}; });
  if (!before || !staged) {
    if (bool(before) != bool(staged) || before.error().message() != staged.error().message()) {
      std::abort();
    }
    return;
  }
  Result<std::string> text = ReadFile(DefaultEnv(), staged->Staged.file().path());
  Result<zpa::StoreIndex> after = text ? DecodeStoreIndex(*text) : Fail(text.error());
  if (!after) std::abort();
  StoreIndexUpdate update;
  zpa::StoreIndex want = storetest::ExpectedUpdate(*before, entry, update);
  want.UpdatedAt = after->UpdatedAt;
  if (*text != EncodeStoreIndex(want) + "\n" || staged->Update.Replaced != update.Replaced ||
      staged->Update.PreviousSize != update.PreviousSize) {
    std::abort();
  }
}

// The rows of three entries staged in one pass over the same bytes: the
// index updating it with each in turn gives.
void stagedRows(std::string_view data) {
  const std::string path = ScratchFile("index.json", data);
  Result<zpa::StoreIndex> before = ReadStoreIndex(DefaultEnv(), path);
  std::vector<StoreEntry> entries;
  for (const char* id : {"a", "m", "z"}) {
    StoreEntry entry;
    entry.ID = std::string("zorva.") + id;
    entry.PackageID = id;
    entry.Name = "M";
    entry.Version = "1";
    entries.push_back(entry);
  }
  Result<StagedIndexRows> staged = StageStoreIndexRows(
      DefaultEnv(), path, entries, [](const StoreEntry&) -> Status { return {}; });
  if (!before || !staged) {
    if (bool(before) != bool(staged) || before.error().message() != staged.error().message()) {
      std::abort();
    }
    return;
  }
  Result<std::string> text = ReadFile(DefaultEnv(), staged->Staged.file().path());
  Result<zpa::StoreIndex> after = text ? DecodeStoreIndex(*text) : Fail(text.error());
  if (!after) std::abort();
  zpa::StoreIndex want = *before;
  for (size_t i = 0; i < entries.size(); ++i) {
    StoreIndexUpdate update;
    want = storetest::ExpectedUpdate(want, entries[i], update);
    if (staged->Updates[i].Replaced != update.Replaced ||
        staged->Updates[i].PreviousSize != update.PreviousSize) {
      std::abort();
    }
  }
  want.UpdatedAt = after->UpdatedAt;
  if (*text != EncodeStoreIndex(want) + "\n") std::abort();
}

}  // namespace

void StoreIndex(std::string_view data) {
  stagedUpdate(data);
  stagedRows(data);
  Result<zpa::StoreIndex> index = DecodeStoreIndex(data);
  if (!index) {
    if (index.error().message().empty()) std::abort();
    return;
  }
  std::string text = EncodeStoreIndex(*index);
  Result<zpa::StoreIndex> again = DecodeStoreIndex(text);
  if (!again || EncodeStoreIndex(*again) != text) std::abort();
  for (const StoreEntry& e : index->Apps) (void)validateStoreEntry(e);
}

}  // namespace zpa::fuzz

ZPA_FUZZ_TARGET(zpa::fuzz::StoreIndex)

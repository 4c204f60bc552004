// trust/snapshot.json bytes through the snapshot parser: it must return
// normally, and whatever it accepts must be written back to text that it
// reads as the same snapshot, every path still one a snapshot may list.
#include <algorithm>
#include <cstdlib>

#include "fuzz.h"
#include "trust/snapshot.h"

namespace zpa::fuzz {

void Snapshot(std::string_view data) {
  Result<StoreSnapshot> snapshot = ParseSnapshot(data);
  if (!snapshot) {
    if (snapshot.error().message().empty()) std::abort();
    return;
  }
  for (const SnapshotFile& file : snapshot->Files) {
    if (!CheckSnapshotPath(file.Path)) std::abort();
  }
  const std::string text = SnapshotText(*snapshot);
  Result<StoreSnapshot> again = ParseSnapshot(text);
  if (!again || SnapshotText(*again) != text) std::abort();
  std::vector<SnapshotFile> files = snapshot->Files;
  std::sort(files.begin(), files.end(),
            [](const SnapshotFile& a, const SnapshotFile& b) { return a.Path < b.Path; });
  if (again->Version != snapshot->Version || again->SignedAt != snapshot->SignedAt ||
      again->Expires != snapshot->Expires || again->Files.size() != files.size()) {
    std::abort();
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const SnapshotFile& a = files[i];
    const SnapshotFile& b = again->Files[i];
    if (a.Path != b.Path || a.Size != b.Size || a.SHA256 != b.SHA256) std::abort();
  }
}

}  // namespace zpa::fuzz

ZPA_FUZZ_TARGET(zpa::fuzz::Snapshot)

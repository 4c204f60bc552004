#include "cli/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zpa {

namespace {

// Room the heap keeps above what is in use; it grows by this much at once.
constexpr size_t kHeapStep = 64 << 20;
constexpr uintptr_t kHugePage = 2 << 20;

}  // namespace

void TuneHeap() {
  // The commands pass megabyte buffers between threads (read-ahead chunks,
  // hash batches, the bytes of the store's copy). Freed ones stay with the
  // allocator for the next buffer instead of going back to the system, to
  // be faulted in and zeroed again page by page.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, kHeapStep);
  // A command touches tens of megabytes, and on a virtual machine each page
  // touched for the first time costs 10 to 16 µs: thousands of such faults
  // were a third of validating a package of 20,000 small files. So the
  // threads share one heap, the heap grows once by kHeapStep now, and that
  // room is asked for in huge pages, each faulted in at once.
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_TOP_PAD, kHeapStep);
  const uintptr_t before = reinterpret_cast<uintptr_t>(::sbrk(0));
  void* volatile grow = ::malloc(1 << 20);  // volatile: kept, so the heap grows
  const uintptr_t after = reinterpret_cast<uintptr_t>(::sbrk(0));
  const uintptr_t from = (before + kHugePage - 1) / kHugePage * kHugePage;
  if (after > from) ::madvise(reinterpret_cast<void*>(from), after - from, MADV_HUGEPAGE);
  ::free(grow);
}

}  // namespace zpa

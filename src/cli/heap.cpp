#include "cli/heap.h"

#include <cstddef>

namespace zpa {

namespace {

// Room the heap keeps above what is in use; it grows by this much at once.
constexpr size_t kHeapStep = 64 << 20;
constexpr size_t kHugePage = 2 << 20;

}  // namespace

// The commands pass megabyte buffers between threads (read-ahead chunks,
// hash batches, the bytes of the store's copy). Freed ones stay with the
// allocator for the next buffer instead of going back to the system, to be
// faulted in and zeroed again page by page. And a command touches tens of
// megabytes, and on a virtual machine each page touched for the first time
// costs 10 to 16 µs: thousands of such faults were a third of validating a
// package of 20,000 small files. So the threads share one heap, the heap
// grows once by kHeapStep now, and that room is asked for in huge pages,
// each faulted in at once. The Env makes the allocator's settings and the
// advice (see PosixEnv::TuneHeap).
void TuneHeap(Env& env) { env.TuneHeap(kHeapStep, kHugePage); }

}  // namespace zpa

// Settings of the C library's allocator for this tool's work, made once when
// the process starts.
#pragma once

#include "io/env.h"

namespace zpa {

// Keeps freed buffers for reuse, puts every thread on one heap and asks for
// that heap in huge pages. Call before any other thread starts. Where the
// system gives no huge pages (or another allocator is linked in, as under
// the sanitizers), the calls change nothing.
void TuneHeap(Env& env);

}  // namespace zpa

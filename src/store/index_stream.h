// The rows of index.json handed on one at a time, never all held: the way
// every verb that only looks at each row in turn reads the index.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"
#include "io/env.h"
#include "store/index.h"

namespace zpa {

// Hands each row of the index.json at `indexPath` to `row`, in the file's
// order; the first failure of `row` stops and is returned. The text is read
// into memory that goes back to the system as the rows are decoded. A missing
// file fails with IsNotFound(); a file that cannot be decoded fails as
// ReadStoreIndex words it ("decode index.json: <cause>"), after the rows
// before the fault were handed on.
Status StreamIndexRows(Env& env, const std::string& indexPath,
                       const std::function<Status(const StoreEntry& row)>& row);

}  // namespace zpa

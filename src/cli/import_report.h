// The lines that tell what an import wrote, for one app: `store` prints them
// for its package, `catalog add` for each of its packages in turn.
#pragma once

#include <ostream>

#include "catalog/import.h"

namespace zpa {

// "listed <store id> <version>", then the detail file, icon, package,
// published signature and what became of the index row, each on a line.
void printImport(std::ostream& out, const StoreImportResult& result);

}  // namespace zpa

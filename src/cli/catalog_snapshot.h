// The signed snapshot at the command line: the catalog verb sign, and the
// options catalog check takes to hold the snapshot to trusted keys.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "cli/flags.h"
#include "core/error.h"
#include "io/env.h"

namespace zpa {

// catalog sign --key <name.key> --store-dir <dir> [--expires 30d]
// [--passphrase-file <file>].
Status runCatalogSign(Env& env, const std::vector<std::string>& args, std::ostream& out,
                      std::ostream& err);

// check's --key (repeatable) and --min-version.
struct SnapshotCheckFlags {
  std::vector<std::string> keyPaths;
  int64_t minVersion = 0;

  void Declare(FlagSet& flags);
  // Reads the keys into `options`; --min-version needs --key.
  Status Apply(Env& env, CheckOptions& options) const;
};

}  // namespace zpa

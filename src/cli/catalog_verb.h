// What the catalog verbs share: the options every verb has, and the
// wording of counts and sizes in their reports.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "core/error.h"
#include "core/gcc_warnings.h"
#include "core/text.h"
#include "io/env.h"

namespace zpa {

// The options of one verb: --store-dir, and whatever the verb adds.
struct VerbFlags {
  VerbFlags(std::string_view verb, std::ostream& err) : flags("catalog " + std::string(verb), err) {
    flags.String("store-dir", &storeDir, "", "store directory that holds index.json");
  }
  // Parses the arguments and checks that exactly `positional` are left (else
  // fails with `missing`) and, unless `storeDirOptional`, that the store
  // directory is given.
  Status Parse(const std::vector<std::string>& args, size_t positional = 0,
               std::string_view missing = "catalog remove requires one package id",
               bool storeDirOptional = false) {
    if (Status s = flags.Parse(moveLeadingPositional(args)); !s) return s;
    const std::vector<std::string>& left = flags.Args();
    if (positional == 1 && left.size() != 1) return Fail(std::string(missing));
    if (positional == 0 && !left.empty()) return Fail("unexpected argument " + Quote(left[0]));
    if (!storeDirOptional && TrimSpace(storeDir).empty()) return Fail("--store-dir is required");
    return {};
  }

  FlagSet flags;
  std::string storeDir;
};

// "1 file", "2 files".
inline std::string counted(int64_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

// GCC 12 at -O2/-O3 reports -Wrestrict inside libstdc++'s
// std::string::_M_replace, behind operator+(const char*, std::string&&), for
// lengths past max_size() that the function has already refused by throwing:
// a false positive (GCC bug 105329).
ZPA_GCC_IGNORE_BEGIN("-Wrestrict")
inline std::string sizeText(int64_t bytes) { return "(" + counted(bytes, "byte") + ")"; }
ZPA_GCC_IGNORE_END

// The trust policy's verbs.
Status runTrust(Env& env, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err);
Status runDistrust(Env& env, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err);
Status runPin(Env& env, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
Status runKeys(Env& env, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err);

// Many packages imported as one change (catalog_add.cpp).
Status runAdd(Env& env, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The store's web page (catalog_page.cpp).
Status runPage(Env& env, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err);

}  // namespace zpa

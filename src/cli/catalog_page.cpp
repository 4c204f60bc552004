// catalog page: writes the store's web page and says how many apps it shows.
#include "catalog/catalog_page.h"
#include "cli/catalog_verb.h"
#include "store/layout.h"

namespace zpa {

Status runPage(Env& env, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err) {
  VerbFlags verb("page", err);
  if (Status s = verb.Parse(args); !s) return s;
  Result<CatalogPage> page = WriteCatalogPage(env, verb.storeDir);
  if (!page) return Fail(page.error());
  out << "wrote " << kPageFileName << ": " << counted(page->Apps, "app");
  if (page->WithoutDetails > 0) {
    out << ", " << page->WithoutDetails
        << " without a readable detail file and so without a package link (zpapack catalog "
           "check says why)";
  }
  out << "\n";
  return {};
}

}  // namespace zpa

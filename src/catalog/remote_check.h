// catalog check --url: a store as hosts see it, fetched from its web server
// (or CDN, or object store) file by file (catalog/http_source.h), its rows
// judged by the very RowChecker of the check of a store directory
// (catalog/store_check.h), with the same problem lines.
#pragma once

#include <string_view>

#include "catalog/catalog.h"
#include "core/error.h"
#include "io/env.h"
#include "net/http_fetch.h"

namespace zpa {

// Fetches index.json from `baseURL` (http or https, a trailing "/" added
// when missing), then each row's detail file, package and icon; with a trust
// policy (trust/policy.json) each package's published signature; and the
// snapshot (trust/snapshot.json) when the server has one or keys are given,
// with every file it lists. Each difference from what the files promise is a
// problem line, as CheckCatalog gives it; a fetch that fails (a timeout, a
// body cut short, a redirect loop, a status other than 200 and 404) is a
// problem naming the file. Packages are streamed through their digests and
// fetched once; every fetch has a size limit (a package's is its recorded
// size) and the time limits FetchLimits sets out. Paths are fetched only when
// they are clean relative paths within the store. `options.deep` is not used;
// `options.progress` counts package bytes. A response that stalls for
// `stallSeconds` (FetchLimits' default when 0) fails. Fails only when the URL
// is not an http or https URL.
Result<CatalogCheck> CheckRemoteStore(Env& env, Fetcher& fetcher, std::string_view baseURL,
                                      const CheckOptions& options, int stallSeconds = 0);

}  // namespace zpa

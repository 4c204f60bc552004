/*
 * Derives a fetch's stall window and total deadline from its limits, and tells whether a string is
 * an http or https URL that names a host.
 */
#include "net/http_fetch.h"

#include <algorithm>

namespace zpa {

int FetchStallSeconds(const FetchLimits& limits) { return std::max(limits.StallSeconds, 1); }

int64_t FetchDeadlineSeconds(const FetchLimits& limits) {
  const int64_t bytes = std::max<int64_t>(limits.MaxBytes, 0);
  // Divided before adding, rounded up: no limit overflows.
  const int64_t transfer =
      bytes / kDeadlineBytesPerSecond + (bytes % kDeadlineBytesPerSecond != 0 ? 1 : 0);
  return std::min(FetchStallSeconds(limits) + kDeadlineSlackSeconds + transfer,
                  kDeadlineMaxSeconds);
}

bool IsHttpURL(std::string_view url) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme &&
        url[scheme.size()] != '/') {
      return true;
    }
  }
  return false;
}

}  // namespace zpa

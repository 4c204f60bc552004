#include "net/http_fetch.h"

#include <algorithm>

namespace zpa {

int FetchStallSeconds(const FetchLimits& limits) { return std::max(limits.StallSeconds, 1); }

int64_t FetchDeadlineSeconds(const FetchLimits& limits) {
  const int64_t bytes = std::max<int64_t>(limits.MaxBytes, 0);
  // Divided before adding, rounded up: no limit overflows.
  const int64_t transfer =
      bytes / kDeadlineBytesPerSecond + (bytes % kDeadlineBytesPerSecond != 0 ? 1 : 0);
  return std::min(FetchStallSeconds(limits) + kDeadlineSlackSeconds + transfer, kDeadlineMaxSeconds);
}

std::string EncodeURLPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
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

// Fetching files over HTTP and HTTPS as a host does, with libcurl: the body
// streamed into a Sink, never held whole, under a size limit, a total time
// limit, a limit on stalls and on redirects. HTTPS checks the server against
// the system's certificate store. The Fetcher interface is the seam the
// tests replace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/stream.h"

namespace zpa {

struct FetchLimits {
  int64_t MaxBytes = 0;        // a longer body (or Content-Length) fails the fetch
  int TimeoutSeconds = 300;    // the whole transfer, headers included; 0 for none
  int StallSeconds = 30;       // fewer than a byte a second for this long fails
  int MaxRedirects = 5;
};

// A finished response: its status (after redirects) and the bytes of its
// body given to the sink. Only a 200 body is given to the sink.
struct FetchResponse {
  long Status = 0;
  int64_t Bytes = 0;
};

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // Fails when the transfer does: no connection, a timeout, a body cut
  // short of its Content-Length, a body over the limit, too many redirects,
  // a URL that is not http or https.
  virtual Result<FetchResponse> Get(const std::string& url, Sink& body,
                                    const FetchLimits& limits) = 0;
};

// The libcurl fetcher; `userAgent` names the tool to the servers.
Result<std::unique_ptr<Fetcher>> MakeHttpFetcher(std::string userAgent);

// Percent-encodes each segment of a store-relative path for a URL ("a b/c"
// becomes "a%20b/c"); '/' stays the separator.
std::string EncodeURLPath(std::string_view path);

// Whether `url` is an http:// or https:// URL with a host.
bool IsHttpURL(std::string_view url);

}  // namespace zpa

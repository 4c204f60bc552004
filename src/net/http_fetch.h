// Fetching files over HTTP and HTTPS as a host does: the body streamed into
// a Sink, never held whole, under a size limit, a total time limit, a limit
// on stalls and on redirects (FetchLimits). The Fetcher interface is the
// seam the tests replace; the libcurl one (net/curl_fetch.h, a library of its
// own) checks an HTTPS server against the system's certificate store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/stream.h"

namespace zpa {

// The limits of one fetch. None can be turned off: a server that lies about
// a body's length, drips it or never ends it still ends the fetch.
//
// - Size: a 200 body (or its Content-Length) over MaxBytes fails the fetch.
//   Any other response's body (an error page, a redirect's body) is read to
//   kOtherBodyMax bytes at most and then the transfer ends, its status
//   reported as if the body had been whole: only a 200 body is the file.
// - Stalls: fewer than kStallBytesPerSecond bytes a second over StallSeconds
//   (at least 1) fail the fetch, as does no connection within StallSeconds.
// - Total time: FetchDeadlineSeconds(limits), from the size limit, headers
//   and redirects included.
struct FetchLimits {
  int64_t MaxBytes = 0;
  int StallSeconds = 30;
  int MaxRedirects = 5;
};

// The body read of a response other than 200 before the transfer ends:
// enough for any honest error page or redirect, and no more is wanted.
inline constexpr int64_t kOtherBodyMax = 4096;

// A response slower than this over the whole stall window is stalled. Any
// working link, however poor, does far better; a server that drips a byte
// now and then to keep the connection open does far worse and is cut off
// after one window, not after the total time. A few hundred bytes a second
// rather than one: one byte a second lets a drip hold a fetch until its
// deadline, which for a large limit is long.
inline constexpr int64_t kStallBytesPerSecond = 512;

// The total time of a fetch is the stall window (a server may take that
// long to begin answering), kDeadlineSlackSeconds for connecting, TLS and
// redirects, and the size limit at kDeadlineBytesPerSecond: 64 KiB/s is
// slower than any link a host would fetch a store over, so an honest
// server finishes well within it, while a server that sends just above the
// stall rate cannot hold a fetch for longer than that. It is never more
// than a day (kDeadlineMaxSeconds), however large the limit: a size comes
// from files the server gives and may be absurd, and no honest fetch of a
// store's file takes that long.
inline constexpr int64_t kDeadlineSlackSeconds = 30;
inline constexpr int64_t kDeadlineBytesPerSecond = int64_t{64} << 10;
inline constexpr int64_t kDeadlineMaxSeconds = 24 * 3600;

// The stall window of `limits` in seconds: at least 1, since a window of no
// length would turn the stall rule off.
int FetchStallSeconds(const FetchLimits& limits);

// The total time limit of a fetch under `limits`, in seconds; always
// between 1 and kDeadlineMaxSeconds.
int64_t FetchDeadlineSeconds(const FetchLimits& limits);

// A finished response: its status (after redirects) and the bytes of its
// body given to the sink. Only a 200 body is given to the sink.
struct FetchResponse {
  long Status = 0;
  int64_t Bytes = 0;
};

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // Fails when the transfer does: no connection, a stall, the total time
  // passing, a body cut short of its Content-Length, a 200 body over the
  // limit, too many redirects, a URL that is not http or https. A response
  // other than 200 whose body is cut at kOtherBodyMax does not fail: its
  // status is the response.
  virtual Result<FetchResponse> Get(const std::string& url, Sink& body,
                                    const FetchLimits& limits) = 0;
};

// Whether `url` is an http:// or https:// URL with a host.
bool IsHttpURL(std::string_view url);

}  // namespace zpa

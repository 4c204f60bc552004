// The libcurl fetcher, in a library of its own (zpa_net_curl) that only the
// command line links: the rooms that take a Fetcher, and their tests, never
// link libcurl.
#include "net/curl_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

namespace zpa {

namespace {

// What the write callback needs, and what went wrong in it.
struct Transfer {
  Sink* body = nullptr;
  CURL* handle = nullptr;
  int64_t maxBytes = 0;
  int64_t bytes = 0;
  int64_t otherBytes = 0;  // of a body other than a 200 one
  bool tooLarge = false;
  long cutStatus = 0;  // the status whose body was cut at kOtherBodyMax
  std::optional<Error> sinkError;
};

long statusOf(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

size_t onBody(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // An error page's body is not the file: its status is the answer, and a
  // page of it is all that is read.
  if (const long status = statusOf(t->handle); status != 200) {
    t->otherBytes += static_cast<int64_t>(n);
    if (t->otherBytes > kOtherBodyMax) {
      t->cutStatus = status;
      return 0;
    }
    return n;
  }
  if (t->bytes + static_cast<int64_t>(n) > t->maxBytes) {
    t->tooLarge = true;
    return 0;  // stops the transfer
  }
  if (Status s = t->body->Write(std::string_view(data, n)); !s) {
    t->sinkError = s.error();
    return 0;
  }
  t->bytes += static_cast<int64_t>(n);
  return n;
}

// A declared length over the limit stops the transfer before its body. The
// body of a redirect being followed never reaches onBody, but it is counted
// here: past a page of it the transfer stops too.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const long status = statusOf(t->handle);
  if (status != 200) {
    if (received <= kOtherBodyMax) return 0;
    t->cutStatus = status;
    return 1;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length > t->maxBytes) {
    t->tooLarge = true;
    return 1;
  }
  return 0;
}

class CurlFetcher : public Fetcher {
 public:
  explicit CurlFetcher(std::string userAgent) : userAgent_(std::move(userAgent)) {}

  Result<FetchResponse> Get(const std::string& url, Sink& body,
                            const FetchLimits& limits) override {
    if (!IsHttpURL(url)) return Fail(url + ": not an http or https URL");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) return Fail("cannot start an HTTP transfer");
    CURL* h = handle.get();
    Transfer t;
    t.body = &body;
    t.handle = h;
    t.maxBytes = limits.MaxBytes;
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(limits.MaxRedirects));
    // Never a fetch without its time limits.
    const long stall = FetchStallSeconds(limits);
    if (curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(FetchDeadlineSeconds(limits))) !=
            CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, stall) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(kStallBytesPerSecond)) !=
            CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall) != CURLE_OK) {
      return Fail("cannot limit an HTTP transfer's time");
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent_.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(h);
    if (t.sinkError) return Fail(*t.sinkError);
    if (t.tooLarge) {
      return Fail("larger than " + std::to_string(limits.MaxBytes) + " bytes");
    }
    if (t.cutStatus != 0) return FetchResponse{t.cutStatus, 0};
    if (code != CURLE_OK) {
      return Fail(message[0] != '\0' ? std::string(message) : curl_easy_strerror(code));
    }
    return FetchResponse{statusOf(h), t.bytes};
  }

 private:
  std::string userAgent_;
};

}  // namespace

Result<std::unique_ptr<Fetcher>> MakeHttpFetcher(std::string userAgent) {
  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK)
    return Fail(std::string("cannot start libcurl: ") + curl_easy_strerror(init));
  return std::unique_ptr<Fetcher>(new CurlFetcher(std::move(userAgent)));
}

}  // namespace zpa

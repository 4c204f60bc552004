// The Fetcher of the command line, made with libcurl. It is built apart from
// the net room, as zpa_net_curl, which only the command line links.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "net/http_fetch.h"

namespace zpa {

// The libcurl fetcher; `userAgent` names the tool to the servers.
Result<std::unique_ptr<Fetcher>> MakeHttpFetcher(std::string userAgent);

}  // namespace zpa

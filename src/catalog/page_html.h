// The text of a store's web page (index.html): one static HTML document made
// from the index's rows and their detail files, every text from them escaped
// and every link a percent-encoded path inside the store. No file is read here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/signature_files.h"
#include "store/index.h"

namespace zpa {

// One listed app as the page shows it.
struct PageCard {
  StoreEntry Row;  // its row of index.json: the texts, the icon and the detail file
  // Its detail file, when it can be read and agrees with the row: only then
  // does the card link the package, its signature and the detail file.
  std::optional<StoreEntry> Detail;
  bool HasIcon = false;       // the row's icon is a file of the store
  bool HasSignature = false;  // the package's signature is a file of the store
};

// What the page is made from.
struct StorePage {
  std::string Title;      // index.json's name
  std::string UpdatedAt;  // index.json's updatedAt, shown as it is
  std::vector<PageCard> Cards;
  // The key whose signature over trust/snapshot.json the store publishes.
  std::optional<KeyId> SigningKey;
};

// The whole page. The same input always gives the same text.
std::string StorePageHTML(const StorePage& page);

// The text made safe for HTML text and quoted attribute values: & < > " '
// become references; control characters other than tab and line ends,
// noncharacters and bytes that are not UTF-8 become U+FFFD.
std::string EscapeHTML(std::string_view text);

// The relative URL of a path inside the store, each byte but the unreserved
// ones (letters, digits, - . _ ~) and the slashes between segments
// percent-encoded. Nothing for a path that could lead elsewhere: empty, with
// a leading "/", a "." or ".." segment, an empty segment, a backslash, a NUL
// or a ":" (a scheme).
std::optional<std::string> StoreLink(std::string_view path);

}  // namespace zpa

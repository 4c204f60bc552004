/*
 * Builds a store's web page as one HTML string from a StorePage, reading no file and keeping no
 * state, so the same input gives the same text. StorePageHTML writes the head (security policy,
 * inline style sheet, empty icon) and a header with the app count, update time and a signing note,
 * then calls appendCard once per card. Every text from the store goes through EscapeHTML, and
 * every href or src comes from StoreLink. When StoreLink refuses a path, the card leaves out that
 * image or link rather than showing the raw path.
 */
#include "catalog/page_html.h"

#include "core/text.h"
#include "io/files.h"
#include "manifest/paths.h"
#include "store/layout.h"

namespace zpa {

namespace {

// The page's one style sheet: a grid of cards that fills a desktop window
// and is one column on a phone; long names, digests and file names wrap
// rather than widen the page. Light or dark as the reader's system prefers;
// only fonts every system has.
constexpr std::string_view kStyle = R"(:root {
  color-scheme: light dark;
  --text: #1f2328; --muted: #59636e; --page: #f6f8fa; --card: #ffffff;
  --line: #d1d9e0; --link: #0550ae;
}
@media (prefers-color-scheme: dark) {
  :root { --text: #e6edf3; --muted: #9198a1; --page: #0d1117; --card: #151b23;
          --line: #3d444d; --link: #4493f8; }
}
* { box-sizing: border-box; }
body {
  margin: 0; background: var(--page); color: var(--text); line-height: 1.5;
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", sans-serif;
}
header, main { max-width: 75rem; margin: 0 auto; padding: 1rem; }
h1 { margin: 0.5rem 0; font-size: 1.75rem; line-height: 1.25; overflow-wrap: anywhere; }
header p { margin: 0.5rem 0; color: var(--muted); overflow-wrap: anywhere; }
.apps {
  display: grid; gap: 1rem;
  grid-template-columns: repeat(auto-fill, minmax(min(100%, 20rem), 1fr));
}
.app {
  min-width: 0; padding: 1rem; background: var(--card);
  border: 1px solid var(--line); border-radius: 0.5rem;
}
.head { display: flex; gap: 0.75rem; align-items: center; }
.head img, .no-icon {
  flex: none; width: 3rem; height: 3rem; border-radius: 0.5rem; object-fit: contain;
}
.no-icon { display: block; background: var(--line); }
h2 { min-width: 0; margin: 0; font-size: 1.25rem; line-height: 1.3; overflow-wrap: anywhere; }
.app p { margin: 0.75rem 0; overflow-wrap: anywhere; }
dl {
  display: grid; grid-template-columns: auto minmax(0, 1fr); gap: 0.25rem 0.75rem;
  margin: 0.75rem 0;
}
dt { color: var(--muted); }
dd { min-width: 0; margin: 0; overflow-wrap: anywhere; }
code {
  font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 0.85em;
  word-break: break-all;
}
a { color: var(--link); }
.links { display: flex; flex-wrap: wrap; gap: 0.25rem 1rem; }
.links a { overflow-wrap: anywhere; }
.note { color: var(--muted); }
)";

// No script, frame, form, font or file from anywhere else: a text that
// escaped its escaping could still not run or fetch anything. Images come
// from the store, or are the page's own empty icon (data:).
constexpr std::string_view kPolicy =
    "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; base-uri 'none'; "
    "form-action 'none'";

// A character that HTML's parser reports as an error wherever it stands.
bool unfitForHTML(char32_t c) {
  // C0 controls are refused except tab, line feed and carriage return, which HTML text may hold.
  if (c < 0x20) return c != '\t' && c != '\n' && c != '\r';
  // DEL (0x7f) and the C1 controls 0x80 to 0x9f, for example U+0085.
  if (c >= 0x7f && c < 0xa0) return true;
  // The block of noncharacters U+FDD0 to U+FDEF.
  if (c >= 0xfdd0 && c <= 0xfdef) return true;
  // Catches the last two code points of every plane: 0xFFFE and 0xFFFF give 0xFFFE, as does
  // 0x1FFFF, while 0xFFFD gives 0xFFFC and is kept.
  return (c & 0xfffe) == 0xfffe;
}

// An empty value writes nothing, so a row without, say, an author gets no empty Author line. The
// term is not escaped: appendCard passes only literals.
void appendField(std::string& out, std::string_view term, std::string_view value) {
  if (value.empty()) return;
  out += "<dt>";
  out += term;
  out += "</dt><dd>";
  out += EscapeHTML(value);
  out += "</dd>\n";
}

// The href goes in unescaped: callers pass only StoreLink results, whose percent-encoding leaves
// no quote or angle bracket to close the attribute.
void appendLink(std::string& out, const std::string& href, std::string_view text) {
  out += "<a href=\"";
  out += href;
  out += "\">";
  out += EscapeHTML(text);
  out += "</a>";
}

// Writes one app's article. The package, its signature and the detail file are linked only when
// card.Detail is set and names a package whose path StoreLink accepts; otherwise a note takes
// their place.
void appendCard(std::string& out, const PageCard& card) {
  const StoreEntry& row = card.Row;
  // Escaped once and used both in the alt text and in the heading. A row with no name shows its ID
  // instead.
  const std::string name = EscapeHTML(row.Name.empty() ? row.ID : row.Name);
  out += "<article class=\"app\">\n<div class=\"head\">";
  // An icon needs both HasIcon and a path StoreLink accepts; otherwise the grey placeholder span
  // keeps the heading aligned.
  const std::optional<std::string> icon = card.HasIcon ? StoreLink(row.Icon) : std::nullopt;
  if (icon) {
    out += "<img src=\"" + *icon + "\" alt=\"" + name + " icon\" width=\"48\" height=\"48\">";
  } else {
    out += "<span class=\"no-icon\" aria-hidden=\"true\"></span>";
  }
  out += "<h2>" + name + "</h2></div>\n";
  if (!row.Summary.empty()) out += "<p>" + EscapeHTML(row.Summary) + "</p>\n";

  // Size and digest come from the detail file, never from the row.
  const StorePackageRef* package =
      card.Detail && card.Detail->Package ? &*card.Detail->Package : nullptr;
  out += "<dl>\n";
  appendField(out, "App id", row.PackageID);
  appendField(out, "Version", row.Version);
  appendField(out, "Category", row.Category);
  appendField(out, "Author", row.Author);
  if (package) {
    const std::string bytes = std::to_string(package->Size);
    out +=
        "<dt>Size</dt><dd><data value=\"" + bytes + "\">" + HumanSize(package->Size, kSizeInWords);
    // The exact byte count is added only when HumanSize would round it: 1413 gives "1.4 KiB (1413
    // bytes)", while 512 shows only HumanSize's text.
    if (package->Size >= 1024) out += " (" + bytes + " bytes)";
    out += "</data></dd>\n";
    out += "<dt>SHA-256</dt><dd><code>" + EscapeHTML(package->SHA256) + "</code></dd>\n";
  }
  out += "</dl>\n";

  // Links are gathered first so an empty paragraph is never written, and are joined with newlines
  // so the flex row can wrap between them.
  std::string links;
  const std::optional<std::string> packageLink = package ? StoreLink(package->Path) : std::nullopt;
  if (packageLink) {
    appendLink(links, *packageLink, BaseName(package->Path));
    // The signature is offered only beside a linked package, even when HasSignature is set.
    if (card.HasSignature) {
      if (std::optional<std::string> sig = StoreLink(PackageSignaturePath(package->Path))) {
        links += "\n";
        appendLink(links, *sig, "Signature");
      }
    }
  }
  // The detail file is linked only when it was read, whether or not the package link was made.
  if (card.Detail) {
    if (std::optional<std::string> detail = StoreLink(row.Detail)) {
      if (!links.empty()) links += "\n";
      appendLink(links, *detail, "Details (JSON)");
    }
  }
  if (!links.empty()) out += "<p class=\"links\">" + links + "</p>\n";
  // Covers every case with no package link: no detail file, a detail without a package, or a
  // package path StoreLink refused.
  if (!packageLink) {
    out +=
        "<p class=\"note\">The package is not linked: the store's detail file for this app "
        "cannot be read.</p>\n";
  }
  out += "</article>\n";
}

}  // namespace

// Walks the text one code point at a time, advancing by the byte count DecodeRune reports. The
// five characters that can open markup or close an attribute become references, and each unfit
// code point becomes U+FFFD.
std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t size = 1;
    const char32_t c = DecodeRune(text, i, size);
    i += size;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: AppendRune(out, unfitForHTML(c) ? U'\uFFFD' : c); break;
    }
  }
  return out;
}

std::optional<std::string> StoreLink(std::string_view path) {
  // CleanPackagePath refuses "..", ".", empty segments, a leading "/", a
  // backslash, NUL and ":".
  if (!CleanPackagePath(path)) return std::nullopt;
  // Reached only for a path CleanPackagePath accepts, so the result is a relative path inside the
  // store.
  return EncodeURLPath(path);
}

std::string StorePageHTML(const StorePage& page) {
  // Escaped once, used in both the title and the h1. An empty title falls back to
  // kDefaultStoreName.
  const std::string title = EscapeHTML(page.Title.empty() ? kDefaultStoreName : page.Title);
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // kPolicy holds single quotes but no double quote, so it cannot close this attribute.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kPolicy) + "\">\n";
  // An empty icon of the page's own: without one, browsers ask the store for
  // /favicon.ico, which it does not have, and report the failure.
  out += "<link rel=\"icon\" href=\"data:,\">\n";
  out += "<title>" + title + "</title>\n<style>\n" + std::string(kStyle) + "</style>\n";
  out += "</head>\n<body>\n<header>\n<h1>" + title + "</h1>\n";

  const size_t apps = page.Cards.size();
  // Singular only for exactly one: 0 gives "0 apps", 1 gives "1 app".
  out += "<p>" + std::to_string(apps) + (apps == 1 ? " app" : " apps");
  if (!page.UpdatedAt.empty()) {
    const std::string at = EscapeHTML(page.UpdatedAt);
    // The update time is not checked as a date; once escaped, it serves as both the datetime
    // attribute and the shown text.
    out += ", updated <time datetime=\"" + at + "\">" + at + "</time>";
  }
  out += "</p>\n";
  // The key id is shown for reference only; the text warns that the page itself cannot vouch for
  // it.
  if (page.SigningKey) {
    out += "<p>This store signs its list of files (trust/snapshot.json) with the key <code>" +
           KeyIdText(*page.SigningKey) +
           "</code>. This page is not a trust anchor: whoever can change the store can change "
           "this page, and the key id on it. A host must get the store's public key from the "
           "store's operator, never from this page.</p>\n";
  } else {
    out += "<p>This store does not sign its list of files.</p>\n";
  }
  out += "</header>\n<main>\n";
  // An empty store gets a note instead of an empty grid.
  if (page.Cards.empty()) {
    out += "<p class=\"note\">No apps are listed.</p>\n";
  } else {
    out += "<div class=\"apps\">\n";
    for (const PageCard& card : page.Cards) appendCard(out, card);
    out += "</div>\n";
  }
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace zpa

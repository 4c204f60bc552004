/*
 * Tests the page text for escaping, links and structure. markupFaults is a rough scanner that
 * checks each "<" starts a known tag with known attributes, that nothing in the style sheet starts
 * with "<", and that each href or src is a plain relative path. The entry and card helpers build
 * sound rows, and each test breaks one part of them: hostile texts, missing files or paths leading
 * outside the store. The tests then check the markup and what each card links.
 */
#include "catalog/page_html.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace zpa {
namespace {

// The tags and attributes the page is made of; anything else in its text is
// markup a store text smuggled in.
const std::set<std::string> kTags = {"!DOCTYPE", "html",   "head",    "meta", "title", "style",
                                     "body",     "header", "h1",      "p",    "time",  "code",
                                     "main",     "div",    "article", "img",  "h2",    "span",
                                     "dl",       "dt",     "dd",      "data", "a",     "link"};
const std::set<std::string> kAttributes = {
    "lang",  "charset", "name",        "content",  "http-equiv", "class", "src", "alt",
    "width", "height",  "aria-hidden", "datetime", "value",      "href",  "rel"};

// The faults of the page's markup: an unknown tag or attribute, a "<" that
// opens no tag, a link that is not a plain relative path inside the store
// (but the page's own empty icon).
std::vector<std::string> markupFaults(const std::string& html) {
  // A tag is "<", an optional "/", a name of letters, digits or "!", then lower-case attributes,
  // each optionally with a double-quoted value free of quotes and angle brackets.
  static const std::regex tag(R"re(<(/?)([A-Za-z0-9!]+)((?:\s+[a-z-]+(?:="[^"<>]*")?)*)\s*>)re");
  static const std::regex attribute(R"re(([a-z-]+)(?:="([^"]*)")?)re");
  // One or more segments of unreserved characters and "%", joined by single slashes, so a scheme,
  // a leading slash or an empty segment fails.
  static const std::regex link(R"re([A-Za-z0-9._~%-]+(/[A-Za-z0-9._~%-]+)*)re");
  std::vector<std::string> faults;
  const size_t styleEnd = html.find("</style>");
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    // Any "<" strictly between the opening and closing style tags is flagged. The "<" of "<style>"
    // itself sits at that position, not after it, so it passes. With no style tag both finds are
    // npos, and nothing is flagged.
    if (at < styleEnd && at > html.find("<style>")) {
      faults.push_back("< in the style sheet");
      continue;
    }
    std::smatch m;
    // Looks at no more than 600 characters, so a tag longer than that counts as no tag.
    const std::string rest = html.substr(at, 600);
    // match_continuous makes the tag start at this very "<"; a stray "&lt;" in text is never a "<"
    // at all.
    if (!std::regex_search(rest, m, tag, std::regex_constants::match_continuous)) {
      faults.push_back("no tag at " + rest.substr(0, 40));
      continue;
    }
    if (!kTags.contains(m[2].str())) faults.push_back("tag " + m[2].str());
    const std::string attributes = m[3].str();
    for (std::sregex_iterator a(attributes.begin(), attributes.end(), attribute), end; a != end;
         ++a) {
      const std::string name = (*a)[1].str(), value = (*a)[2].str();
      // "<!DOCTYPE html" carries html as a bare word, not an attribute.
      if (m[2].str() == "!DOCTYPE" && name == "html") continue;
      if (!kAttributes.contains(name)) faults.push_back("attribute " + name);
      // The one link element may point only at the page's empty data: icon.
      if (m[2].str() == "link") {
        if (name == "href" && value != "data:,") faults.push_back("icon " + value);
      } else if ((name == "href" || name == "src") &&
                 (!std::regex_match(value, link) || value.find("..") != std::string::npos)) {
        faults.push_back("link " + value);
      }
    }
  }
  return faults;
}

// The search restarts one character after each hit, so overlapping hits count: "aa" occurs twice
// in "aaa".
size_t occurrences(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// ID and PackageID differ, so the tests can tell which one the page shows; the icon and detail
// paths follow from the id.
StoreEntry entry(const std::string& id, const std::string& name) {
  StoreEntry e;
  e.Schema = 1;
  e.ID = "zorva." + id;
  e.PackageID = id;
  e.Name = name;
  e.Version = "1.0.0";
  e.Icon = "icons/" + id + ".png";
  e.Detail = id + ".json";
  return e;
}

// A card with a sound detail file, its package "packages/<id>-1.0.0.zpa".
PageCard card(const std::string& id, const std::string& name = "App") {
  // Row and detail are the same entry, so they agree. The icon counts as held, and the signature
  // does not.
  PageCard c{entry(id, name), entry(id, name), true, false};
  // The size 1413 is at least 1024, so the card also shows the exact byte count checked later.
  c.Detail->Package = StorePackageRef{"packages/" + id + "-1.0.0.zpa", std::string(64, 'a'), 1413};
  return c;
}

TEST(PageHTML, EscapeHTMLLeavesNoMarkupAndNoUnfitCharacter) {
  // The NUL case gives its length, 13, because the literal holds a NUL that would otherwise end
  // it.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"plain text, ünïcode 应用", "plain text, ünïcode 应用"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"' onmouseover='alert(1)", "&#39; onmouseover=&#39;alert(1)"},
      {"&amp; &lt;", "&amp;amp; &amp;lt;"},
      {"tab\tand\nline", "tab\tand\nline"},
      {std::string_view("nul\0bel\x07 del\x7f", 13), "nul\uFFFDbel\uFFFD del\uFFFD"},
      {"c1 \u0085 nonchar \uFDD0 \uFFFE", "c1 \uFFFD nonchar \uFFFD \uFFFD"},
      {"bad \xff\xfe utf-8 \xc3", "bad \uFFFD\uFFFD utf-8 \uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeHTML(c.in), c.out) << c.in;
}

// Accepted paths come back with each reserved byte percent-encoded. Refused ones include
// traversal, absolute paths, doubled slashes, backslashes, schemes and an embedded NUL.
TEST(PageHTML, StoreLinkEncodesSegmentsAndRefusesPathsThatLeaveTheStore) {
  const struct {
    std::string_view path;
    std::optional<std::string> link;
  } cases[] = {
      {"packages/com.example.notes-1.2.0.zpa", "packages/com.example.notes-1.2.0.zpa"},
      {"icons/a b+c.png", "icons/a%20b%2Bc.png"},
      {"icons/ü\".png", "icons/%C3%BC%22.png"},
      {"a?b#c&d<e>", "a%3Fb%23c%26d%3Ce%3E"},
      {"x.json", "x.json"},
      {"", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"../outside.zpa", std::nullopt},
      {"packages/../../outside.zpa", std::nullopt},
      {"./x.json", std::nullopt},
      {"packages//x.zpa", std::nullopt},
      {"packages\\x.zpa", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https://elsewhere.example/x.zpa", std::nullopt},
      {"//elsewhere.example/x.zpa", std::nullopt},
      {std::string_view("x\0.json", 7), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(StoreLink(c.path), c.link) << c.path;
}

// Each hostile text fills every text field at once: title, update time, name, summary, category,
// author, version and digest.
TEST(PageHTML, HostileStoreTextsShowAsText) {
  const std::string_view texts[] = {
      "<script>alert(1)</script>",
      "\"><img src=x onerror=alert(1)>",
      "' autofocus onfocus='alert(1)",
      "</style><script>alert(1)</script>",
      "</title><a href=\"https://elsewhere.example/\">x</a>",
      "<!-- comment",
      "&lt;escaped twice&gt;",
  };
  for (std::string_view hostile : texts) {
    SCOPED_TRACE(hostile);
    const std::string text(hostile);
    PageCard c = card("demo.app", text);
    // Row and detail get the same texts, so the detail still agrees with its row.
    for (StoreEntry* e : {&c.Row, &*c.Detail}) {
      e->Summary = e->Category = e->Author = e->Version = text;
    }
    c.Detail->Package->SHA256 = text;
    // Turning the signature on makes the card write its fullest set of links.
    c.HasSignature = true;
    const std::string html =
        StorePageHTML(StorePage{text, text, {c}, KeyId{1, 2, 3, 4, 5, 6, 7, 8}});
    EXPECT_EQ(markupFaults(html), std::vector<std::string>{});
    // Each hostile text holds a character that escaping changes, so finding it raw would mean it
    // reached the page unescaped.
    EXPECT_EQ(html.find(text), std::string::npos);
    // Title twice, update time twice, name in the heading and the icon's alt
    // text, summary, category, author, version and digest.
    EXPECT_EQ(occurrences(html, EscapeHTML(text)), 11u) << html;
  }
}

// Builds five cards that differ in one way each, renders them on one page, and checks what each
// card links.
TEST(PageHTML, LinksOnlyWhatTheStoreHolds) {
  PageCard plain = card("plain.app", "Plain");
  PageCard noIcon = card("bare.app", "Bare");
  noIcon.HasIcon = false;
  PageCard signedApp = card("signed.app", "Signed");
  signedApp.HasSignature = true;
  PageCard noDetail = card("lost.app", "Lost");
  noDetail.Detail.reset();
  noDetail.HasSignature = true;  // without a detail file nothing names the package
  // The icon, the detail file and the package path are each refused by StoreLink, so the Bad card
  // gets no image, no link and the note.
  PageCard badPaths = card("bad.app", "Bad");
  badPaths.Row.Icon = "../../etc/icon.png";
  badPaths.Row.Detail = "/etc/passwd";
  badPaths.Detail->Package->Path = "https://elsewhere.example/bad.zpa";
  const std::string html =
      StorePageHTML(StorePage{"Store", "", {plain, noIcon, signedApp, noDetail, badPaths}, {}});
  EXPECT_EQ(markupFaults(html), std::vector<std::string>{});

  // Finds the card's heading, then searches back to its article tag and takes the text up to the
  // closing tag.
  auto cardText = [&](std::string_view name) {
    const size_t start = html.rfind("<article", html.find("<h2>" + std::string(name) + "</h2>"));
    return html.substr(start, html.find("</article>", start) - start);
  };
  const std::string p = cardText("Plain");
  EXPECT_NE(
      p.find("<img src=\"icons/plain.app.png\" alt=\"Plain icon\" width=\"48\" height=\"48\">"),
      std::string::npos);
  EXPECT_NE(p.find("<a href=\"packages/plain.app-1.0.0.zpa\">plain.app-1.0.0.zpa</a>"),
            std::string::npos);
  EXPECT_NE(p.find("<a href=\"plain.app.json\">"), std::string::npos);
  EXPECT_NE(p.find("<data value=\"1413\">1.4 KiB (1413 bytes)</data>"), std::string::npos);
  // HasSignature is false here, so no signature link appears.
  EXPECT_EQ(p.find(".minisig"), std::string::npos);

  const std::string b = cardText("Bare");
  EXPECT_EQ(b.find("<img"), std::string::npos);
  EXPECT_NE(b.find("class=\"no-icon\""), std::string::npos);

  // The signature's link is the package path with ".minisig" added, as PackageSignaturePath gives
  // it.
  EXPECT_NE(cardText("Signed").find("<a href=\"packages/signed.app-1.0.0.zpa.minisig\">"),
            std::string::npos);

  // With no detail file, neither the package, its signature, its digest nor the detail file is
  // shown, although HasSignature is set.
  const std::string l = cardText("Lost");
  EXPECT_EQ(occurrences(l, "<a "), 0u);
  EXPECT_EQ(l.find("SHA-256"), std::string::npos);
  EXPECT_NE(l.find("not linked"), std::string::npos);

  const std::string bad = cardText("Bad");
  EXPECT_EQ(bad.find("<img"), std::string::npos);
  EXPECT_EQ(occurrences(bad, "<a "), 0u);
  EXPECT_NE(bad.find("not linked"), std::string::npos);
}

TEST(PageHTML, NamesTheSigningKeyOnlyWhenSigned) {
  const KeyId key{0x0b, 0x2d, 0x85, 0xd9, 0x2f, 0xc5, 0xb0, 0x8d};
  const std::string unsignedPage = StorePageHTML(StorePage{"Store", "", {card("a.app")}, {}});
  // An unsigned store gets no warning about the key, only the plain notice.
  EXPECT_EQ(unsignedPage.find("trust anchor"), std::string::npos);
  EXPECT_NE(unsignedPage.find("does not sign"), std::string::npos);

  const std::string signedPage = StorePageHTML(StorePage{"Store", "", {card("a.app")}, key});
  // Pins the shown text for this key: its eight bytes in reverse order, as upper-case hex.
  EXPECT_NE(signedPage.find("<code>8DB0C52FD9852D0B</code>"), std::string::npos);
  EXPECT_NE(signedPage.find("This page is not a trust anchor"), std::string::npos);
  EXPECT_NE(signedPage.find("from the store's operator, never from this page"), std::string::npos);
}

// An empty title falls back to the default store name, and no cards gives the plural count and the
// note.
TEST(PageHTML, AnEmptyStoreSaysSo) {
  const std::string html = StorePageHTML(StorePage{"", "", {}, {}});
  EXPECT_EQ(markupFaults(html), std::vector<std::string>{});
  EXPECT_NE(html.find("<h1>" + EscapeHTML(kDefaultStoreName) + "</h1>"), std::string::npos);
  EXPECT_NE(html.find("<p>0 apps</p>"), std::string::npos);
  EXPECT_NE(html.find("No apps are listed."), std::string::npos);
}

}  // namespace
}  // namespace zpa

#!/usr/bin/env python3
"""The store's web page in a real browser. A signed store of the examples and
of one app whose name is markup is served on loopback; headless Chromium,
driven through WebDriver, loads `index.html` and finds no console error,
every icon decoded, every link leading to the very file the page describes,
the hostile name shown as text and run as nothing, the store's key named,
and no horizontal scrolling at a phone's width. A store with damaged
detail files still gets a page, a card for every listed app.

Needs Debian's chromium, chromium-driver and python3-selenium
(scripts/install-deps installs them)."""
import functools
import hashlib
import http.server
import json
import pathlib
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

import tool_support as ts

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
MINISIGN = shutil.which("minisign") or "/usr/bin/minisign"
HOSTILE_NAME = "<script>alert(1)</script>"
HOSTILE_SUMMARY = "\"'><img src=x onerror=alert(2)>"
APPS = len(ts.EXAMPLES) + 1


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def build_store(root):
    """A store of the examples and the hostile app, every package signed by
    a key the store trusts, its snapshot signed by the operator's key, and
    its page; returns the store directory and the two key ids."""
    store = root / "site"
    store.mkdir()
    keys = {}
    for name in ("author", "operator"):
        out = ts.run("key", "generate", root / name, "--unencrypted").stdout
        keys[name] = out.split()[1].rstrip(":")
    ts.run("catalog", "trust", root / "author.pub", "--ids", "*", "--store-dir", store)

    hostile = root / "hostile"
    shutil.copytree(ts.REPO / "examples/notes", hostile)
    manifest = json.loads((hostile / "manifest.json").read_text())
    manifest["id"] = "com.example.hostile"
    manifest["name"] = HOSTILE_NAME
    manifest["store"]["summary"] = HOSTILE_SUMMARY
    (hostile / "manifest.json").write_text(json.dumps(manifest, indent=2) + "\n")
    for source in [*ts.EXAMPLES, hostile]:
        package = root / (source.name + ".zpa")
        ts.run("build", source, "--output", package)
        ts.run("sign", package, "--key", root / "author.key")
        ts.run("store", package, "--store-dir", store)

    # The page reads only the snapshot's signature, to name the key that made it.
    files = sorted(p for p in store.rglob("*") if p.is_file() and "trust" not in p.parts)
    snapshot = {str(p.relative_to(store)): hashlib.sha256(p.read_bytes()).hexdigest() for p in files}
    (store / "trust/snapshot.json").write_text(json.dumps(snapshot, indent=2) + "\n")
    subprocess.run([MINISIGN, "-S", "-s", str(root / "operator.key"), "-m", str(store / "trust/snapshot.json")],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    return store, keys


def serve(directory):
    """A static web server on a free loopback port, in a thread; returns it."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(directory)))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server, thread


def start_browser(profile):
    """Headless Chromium under chromedriver. --no-sandbox: Chromium's sandbox
    refuses to start as root, which tests on CI runners often are."""
    options = Options()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                "--no-default-browser-check", "--user-data-dir=%s" % profile, "--window-size=1280,900"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


class PageInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = pathlib.Path(tempfile.mkdtemp(prefix="zpa-page-", dir="/tmp"))
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        cls.store, cls.keys = build_store(cls.root)
        cls.written = ts.run("catalog", "page", "--store-dir", cls.store).stdout
        server, thread = serve(cls.store)
        cls.addClassCleanup(thread.join, 10)
        cls.addClassCleanup(server.server_close)
        cls.addClassCleanup(server.shutdown)
        cls.base = "http://127.0.0.1:%d/" % server.server_address[1]
        cls.driver = start_browser(cls.root / "profile")
        cls.addClassCleanup(cls.driver.quit)

    def open(self, width=1280, height=900):
        """Loads the store's address (its index.html) at a window size, the
        browser's console emptied first."""
        self.driver.set_window_size(width, height)
        self.driver.get_log("browser")
        self.driver.get(self.base)
        self.assertEqual(self.driver.current_url, self.base)

    def script(self, text):
        return self.driver.execute_script(text)

    def console_errors(self):
        return [entry["message"] for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]

    def test_written_whole_and_the_same_when_written_again(self):
        self.assertEqual(self.written, "wrote index.html: %d apps\n" % APPS)
        page = (self.store / "index.html").read_bytes()
        time.sleep(1.1)  # a clock on the page would show
        self.assertEqual(ts.run("catalog", "page", "--store-dir", self.store).stdout, self.written)
        self.assertEqual((self.store / "index.html").read_bytes(), page)
        self.assertEqual(sorted(p.name for p in self.store.iterdir() if p.name.startswith(".")), [])

    def test_no_console_error_and_nothing_from_elsewhere(self):
        for width, height in ((1280, 900), (360, 800)):
            with self.subTest(width=width):
                self.open(width, height)
                self.script("window.scrollTo(0, document.body.scrollHeight)")
                self.assertEqual(self.console_errors(), [])
                resources = self.script("return performance.getEntriesByType('resource').map(e => e.name)")
                self.assertEqual(len(resources), APPS)  # the icons
                for url in resources:
                    self.assertTrue(url.startswith(self.base), url)
                self.assertEqual(self.driver.find_elements(By.TAG_NAME, "script"), [])

    def test_document_structure_and_every_icon_decoded(self):
        self.open()
        self.assertEqual(self.script("return document.documentElement.lang"), "en")
        self.assertEqual(self.script("return document.characterSet"), "UTF-8")
        self.assertIn("width=device-width", self.script(
            "return document.querySelector('meta[name=viewport]').content"))
        headings = self.script("return Array.from(document.querySelectorAll('h1,h2,h3,h4,h5,h6'), h => h.tagName)")
        self.assertEqual(headings, ["H1"] + ["H2"] * APPS)
        title = json.loads((self.store / "index.json").read_text())["name"]
        self.assertEqual((self.driver.title, self.driver.find_element(By.TAG_NAME, "h1").text), (title, title))

        images = self.script("return Array.from(document.images, i => [i.getAttribute('src'), i.alt, i.complete, "
                             "i.naturalWidth])")
        self.assertEqual(len(images), APPS)
        for src, alt, complete, width in images:
            with self.subTest(src):
                self.assertTrue(src.startswith("icons/"))
                self.assertTrue(complete)
                self.assertGreater(width, 0)
                self.assertTrue(alt.endswith(" icon"), alt)

    def test_every_link_leads_to_the_file_the_page_states(self):
        self.open()
        cards = self.driver.find_elements(By.TAG_NAME, "article")
        self.assertEqual(len(cards), APPS)
        fetched = 0
        for card in cards:
            name = card.find_element(By.TAG_NAME, "h2").text
            size = int(card.find_element(By.TAG_NAME, "data").get_attribute("value"))
            digest = card.find_element(By.TAG_NAME, "code").text.replace("\n", "")
            downloaded = {}
            for link in card.find_elements(By.TAG_NAME, "a"):
                raw = link.get_dom_attribute("href")
                with self.subTest(name=name, href=raw):
                    parsed = urllib.parse.urlsplit(raw)
                    self.assertEqual((parsed.scheme, parsed.netloc), ("", ""))
                    self.assertFalse(raw.startswith("/") or ".." in raw.split("/"))
                    with urllib.request.urlopen(link.get_property("href"), timeout=30) as response:
                        self.assertEqual(response.status, 200)
                        body = response.read()
                    fetched += 1
                    kind = raw.rsplit(".", 1)[1]
                    downloaded[kind] = self.root / ("downloaded-" + urllib.parse.unquote(raw.rsplit("/", 1)[-1]))
                    downloaded[kind].write_bytes(body)
                    if kind == "zpa":
                        self.assertEqual(len(body), size)
                        self.assertEqual(hashlib.sha256(body).hexdigest(), digest)
                    elif kind == "json":
                        detail = json.loads(body)
                        self.assertEqual(detail["name"], name)
                        self.assertEqual((detail["package"]["size"], detail["package"]["sha256"]), (size, digest))
            self.assertEqual(sorted(downloaded), ["json", "minisig", "zpa"], name)
            # A host that downloads from the page can check the author's signature.
            verified = ts.run("verify", downloaded["zpa"], "--key", self.root / "author.pub",
                              "--signature", downloaded["minisig"])
            self.assertIn("key=%s" % self.keys["author"], verified.stdout)
        self.assertEqual(fetched, 3 * APPS)

    def test_hostile_texts_show_as_text(self):
        self.open()
        self.assertIn(HOSTILE_NAME, [h.text for h in self.driver.find_elements(By.TAG_NAME, "h2")])
        self.assertIn(HOSTILE_SUMMARY, [p.text for p in self.driver.find_elements(By.CSS_SELECTOR, "article > p")])
        self.assertIn(HOSTILE_NAME + " icon", [i.get_dom_attribute("alt") for i in self.driver.find_elements(By.TAG_NAME, "img")])
        self.assertEqual(self.driver.find_elements(By.TAG_NAME, "script"), [])
        self.assertEqual(len(self.driver.find_elements(By.TAG_NAME, "img")), APPS)
        with self.assertRaises(NoAlertPresentException):
            self.driver.switch_to.alert.text

    def test_names_the_store_key_and_is_not_a_trust_anchor(self):
        self.open()
        header = self.driver.find_element(By.TAG_NAME, "header").text
        self.assertIn("with the key %s." % self.keys["operator"], header)
        self.assertIn("This page is not a trust anchor", header)
        self.assertIn("from the store's operator, never from this page", header)

    def test_fits_a_phone_and_fills_a_desktop(self):
        lefts = "return Array.from(document.querySelectorAll('article'), a => a.getBoundingClientRect().left)"
        self.open(360, 800)
        width = self.script("return window.innerWidth")
        self.assertLessEqual(width, 360)  # the window is a phone's width indeed
        self.assertLessEqual(self.script("return document.documentElement.scrollWidth"), width)
        self.assertEqual(len(set(self.script(lefts))), 1)  # one column
        self.assertTrue(self.driver.save_screenshot(str(self.root / "phone.png")))
        self.assertEqual((self.root / "phone.png").read_bytes()[:8], b"\x89PNG\r\n\x1a\n")

        self.open(1280, 900)
        self.assertLessEqual(self.script("return document.documentElement.scrollWidth"),
                             self.script("return window.innerWidth"))
        self.assertGreater(len(set(self.script(lefts))), 1)  # side by side
        self.assertTrue(self.driver.save_screenshot(str(self.root / "desktop.png")))


class PageOfADamagedStore(ts.TempDirTest):
    def test_rows_without_a_detail_file_still_get_cards(self):
        store = self.dir / "site"
        for example in ts.EXAMPLES:
            package = self.dir / (example.name + ".zpa")
            ts.run("build", example, "--output", package)
            ts.run("store", package, "--store-dir", store)
        (store / "com.example.clock.json").write_text('{"id": ')
        (store / "com.example.notes.json").unlink()
        written = ts.run("catalog", "page", "--store-dir", store)
        self.assertEqual(written.stdout, "wrote index.html: 3 apps, 2 without a readable detail file and so "
                                         "without a package link (zpapack catalog check says why)\n")
        page = (store / "index.html").read_text()
        self.assertEqual(re.findall(r"<h2>(.*?)</h2>", page), ["Board", "Clock", "Notes"])
        self.assertEqual(re.findall(r'href="([^"]*)"', page),
                         ["data:,", "packages/com.example.board-2.0.0-beta.1.zpa", "com.example.board.json"])

        # Without an index there is nothing to show: the page stays as it was.
        (store / "index.json").unlink()
        refused = ts.run("catalog", "page", "--store-dir", store, check=False)
        self.assertEqual((refused.returncode, refused.stdout), (1, ""))
        self.assertIn("index.json: no such file or directory", refused.stderr)
        self.assertEqual((store / "index.html").read_text(), page)


if __name__ == "__main__":
    ts.main()

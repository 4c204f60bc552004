#!/usr/bin/env python3
"""A store directory served by a plain static web server on loopback: a client
finds every app through index.json and its detail file, and the package it
downloads has the digest and size that the detail file states."""
import hashlib
import json
import re
import subprocess
import sys
import urllib.request

import tool_support as ts


class StoreOverHTTP(ts.TempDirTest):
    def serve(self, root):
        """Starts python3 -m http.server on a free loopback port; returns its base URL."""
        server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                   "--directory", str(root)],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(server.wait, 10)
        self.addCleanup(server.terminate)
        line = server.stdout.readline()
        match = re.search(r"port (\d+)", line)
        self.assertIsNotNone(match, "http.server said %r" % line)
        return "http://127.0.0.1:%s/" % match.group(1)

    def get(self, url):
        with urllib.request.urlopen(url, timeout=30) as response:
            body = response.read()
            self.assertEqual(int(response.headers["Content-Length"]), len(body), url)
            return body

    def test_download_through_index_and_detail(self):
        store = self.dir / "site"
        for example in ts.EXAMPLES:
            package = self.dir / (example.name + ".zpa")
            ts.run("build", example, "--output", package)
            ts.run("store", package, "--store-dir", store)
        base = self.serve(store)

        index = json.loads(self.get(base + "index.json"))
        self.assertEqual(sorted(row["packageId"] for row in index["apps"]),
                         sorted(json.loads((e / "manifest.json").read_text())["id"] for e in ts.EXAMPLES))
        for row in index["apps"]:
            with self.subTest(row["id"]):
                detail = json.loads(self.get(base + row["detail"]))
                self.assertEqual((detail["id"], detail["version"]), (row["id"], row["version"]))
                data = self.get(base + detail["package"]["path"])
                self.assertEqual(len(data), detail["package"]["size"])
                self.assertEqual(hashlib.sha256(data).hexdigest(), detail["package"]["sha256"])

                downloaded = self.dir / ("downloaded-" + row["packageId"] + ".zpa")
                downloaded.write_bytes(data)
                result = ts.run("validate", downloaded)
                self.assertRegex(result.stdout, r"^valid package: id=%s version=%s " % (
                    re.escape(row["packageId"]), re.escape(row["version"])))

                example = next(e for e in ts.EXAMPLES if json.loads((e / "manifest.json").read_text())["id"] == row["packageId"])
                icon = json.loads((example / "manifest.json").read_text())["icon"]
                self.assertEqual(self.get(base + row["icon"]), (example / icon).read_bytes())


if __name__ == "__main__":
    ts.main()

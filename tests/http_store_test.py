#!/usr/bin/env python3
"""A store directory served by a plain static web server on loopback: a client
finds every app through index.json and its detail file, and the package it
downloads has the digest and size that the detail file states."""
import hashlib
import http.client
import json
import os
import re
import socket
import subprocess
import sys
import tarfile
import time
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


class UnixConnection(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("localhost", timeout=30)
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(30)
        self.sock.connect(self.path)


class SocketExample(ts.TempDirTest):
    def test_clock_serves_on_its_socket(self):
        """Unpacks the clock package as a host would and starts it with the
        manifest's arguments, the runtime variables filled in."""
        package = self.dir / "clock.zpa"
        ts.run("build", ts.REPO / "examples/clock", "--output", package)
        root = self.dir / "app"
        with tarfile.open(package, "r:gz") as tar:
            tar.extractall(root)
        manifest = json.loads((root / "manifest.json").read_text())
        variables = {"ZORVA_SOCKET": str(self.dir / "run/app.sock"), "ZORVA_BASE_PATH": "/apps/clock/",
                     "ZORVA_LOG_DIR": str(self.dir / "log")}
        (self.dir / "run").mkdir()
        args = [re.sub(r"\$\{(\w+)\}", lambda m: variables[m.group(1)], a) for a in manifest["native"]["args"]]
        errors = open(self.dir / "clock.err", "w")
        self.addCleanup(errors.close)
        app = subprocess.Popen([sys.executable, str(root / manifest["native"]["executable"]), *args],
                               cwd=root, env=dict(os.environ, CLOCK_FORMAT="24h", CLOCK_SECONDS="false"),
                               stdout=subprocess.DEVNULL, stderr=errors)
        self.addCleanup(app.wait, 10)
        self.addCleanup(app.terminate)
        deadline = time.monotonic() + 60
        while not os.path.exists(variables["ZORVA_SOCKET"]):
            if app.poll() is not None:
                self.fail("clock ended: %s" % (self.dir / "clock.err").read_text())
            self.assertLess(time.monotonic(), deadline, "no socket")
            time.sleep(0.1)

        def get(path):
            connection = UnixConnection(variables["ZORVA_SOCKET"])
            connection.request("GET", path)
            response = connection.getresponse()
            body = response.read().decode()
            connection.close()
            return response.status, body

        self.assertEqual(get("/apps/clock" + manifest["web"]["healthPath"]), (200, "ok\n"))
        status, page = get("/apps/clock" + manifest["web"]["openPath"])
        self.assertEqual(status, 200)
        self.assertRegex(page, r"<h1>[0-2][0-9]:[0-5][0-9]</h1>")
        self.assertEqual(get("/elsewhere")[0], 404)
        self.assertTrue((self.dir / "log/clock.log").is_file())


if __name__ == "__main__":
    ts.main()

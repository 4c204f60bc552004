#!/usr/bin/env python3
"""catalog check --url: a store served by nginx checks clean and a damaged
served file is named; a server of the test's own that lies (a flipped byte, a
short Content-Length, a body cut short, a slow drip, a redirect loop, a 404,
error pages and a redirect with endless bodies) gives one named problem for
each lie, and none hangs."""
import http.server
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import threading
import time

import tool_support as ts

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check(url, *args, within=120):
    """Runs catalog check --url; a run still going after `within` seconds fails."""
    command = [ts.ZPAPACK, "catalog", "check", "--url", url, *map(str, args)]
    try:
        proc = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=within)
    except subprocess.TimeoutExpired:
        raise AssertionError("%s still ran after %d s" % (" ".join(command), within)) from None
    problems = [line for line in proc.stdout.splitlines() if not line.startswith("checked ")]
    return proc, problems


class StoreFixture(ts.TempDirTest):
    def make_store(self, signed):
        store = self.dir / "store"
        if signed:
            ts.run("key", "generate", self.dir / "author", "--unencrypted")
            ts.run("key", "generate", self.dir / "operator", "--unencrypted")
            store.mkdir()
            ts.run("catalog", "trust", self.dir / "author.pub", "--ids", "com.example.*", "--store-dir", store)
        for example in ts.EXAMPLES:
            package = self.dir / (example.name + ".zpa")
            ts.run("build", example, "--output", package)
            if signed:
                ts.run("sign", package, "--key", self.dir / "author.key")
            ts.run("store", package, "--store-dir", store)
        if signed:
            ts.run("catalog", "sign", "--key", self.dir / "operator.key", "--store-dir", store)
        return store


class Nginx(StoreFixture):
    def test_signed_store_served_by_nginx(self):
        store = self.make_store(signed=True)
        port = free_port()
        conf = self.dir / "nginx.conf"
        conf.write_text("""
daemon off;
master_process off;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log;
events {}
http {
  access_log off;
  client_body_temp_path %(d)s/tmp-body;
  proxy_temp_path %(d)s/tmp-proxy;
  fastcgi_temp_path %(d)s/tmp-fastcgi;
  uwsgi_temp_path %(d)s/tmp-uwsgi;
  scgi_temp_path %(d)s/tmp-scgi;
  types { application/json json; image/png png; application/octet-stream zpa; }
  server { listen 127.0.0.1:%(p)d; root %(s)s; }
}
""" % {"d": self.dir, "p": port, "s": store})
        server = subprocess.Popen([NGINX, "-c", str(conf), "-p", str(self.dir), "-e", str(self.dir / "error.log")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (server.terminate(), server.wait(10)))
        url = "http://127.0.0.1:%d/" % port
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), 0.1).close()
                break
            except OSError:
                time.sleep(0.05)
        proc, problems = check(url, "--key", self.dir / "operator.pub", "--min-version", "1")
        self.assertEqual((proc.returncode, problems), (0, []), proc.stdout + proc.stderr)
        self.assertIn("checked 3 apps: 0 problems", proc.stdout)

        # One flipped byte in a served package: its digest, its signature and
        # the snapshot each say so, each naming the file.
        package = next(store.glob("packages/com.example.notes-*.zpa"))
        data = bytearray(package.read_bytes())
        data[len(data) // 2] ^= 1
        package.write_bytes(bytes(data))
        proc, problems = check(url, "--key", self.dir / "operator.pub")
        self.assertEqual(proc.returncode, 1)
        self.assertTrue(problems)
        for line in problems:
            self.assertIn("com.example.notes-1.2.0.zpa", line)

        # A rollback: the served snapshot is older than the host has seen.
        proc, problems = check(url, "--key", self.dir / "operator.pub", "--min-version", "2")
        self.assertTrue(any("rollback" in line for line in problems), problems)


# How long the server keeps up an endless body or a drip: far longer than
# any check may take.
ENDLESS_SECONDS = 90


class LyingHandler(http.server.SimpleHTTPRequestHandler):
    lies = {}  # path -> what to do

    def log_message(self, *args):
        pass

    def do_GET(self):
        try:
            self.lie()
        except OSError:
            # The client hung up, as it should on a lying server.
            self.close_connection = True

    def endless(self, chunk, pause=0.0):
        started = time.monotonic()
        while time.monotonic() - started < ENDLESS_SECONDS:
            self.wfile.write(chunk)
            self.wfile.flush()
            time.sleep(pause)
        self.close_connection = True

    def lie(self):
        path = self.path.lstrip("/")
        lie = self.lies.get(path)
        if lie is None:
            return super().do_GET()
        if lie == "404":
            return self.send_error(404)
        if lie == "loop":
            self.send_response(302)
            self.send_header("Location", "/" + path)
            self.end_headers()
            return
        if lie in ("404-endless", "500-endless"):
            # No length: the body ends when the connection does, never.
            self.send_response(int(lie[:3]))
            self.end_headers()
            return self.endless(b"<p>no such file</p>\n" * 1000)
        if lie == "302-endless":
            # A redirect the client follows once its body is over, and it
            # never is; HTTP/1.1 so that the connection is kept for reading it.
            self.protocol_version = "HTTP/1.1"
            self.send_response(302)
            self.send_header("Location", "/%s?moved" % path)
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            return self.endless(b"x" * 65536)
        if lie == "drip-length":
            # 1 MiB promised, a byte every half second given.
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 20))
            self.end_headers()
            return self.endless(b"{", pause=0.5)
        data = (pathlib.Path(self.directory) / path).read_bytes()
        if lie == "flip":
            data = bytearray(data)
            data[len(data) // 2] ^= 1
            data = bytes(data)
        self.send_response(200)
        length = len(data) - 10 if lie == "short-length" else len(data)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        if lie == "cut":
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if lie == "drip":
            for byte in data:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(3)
            return
        self.wfile.write(data[:length])


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that hangs up mid-answer is the point of these tests.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


class LyingServer(StoreFixture):
    def test_each_lie_is_one_named_problem(self):
        store = self.make_store(signed=False)
        package = next(store.glob("packages/com.example.notes-*.zpa")).relative_to(store).as_posix()
        icon = "icons/com.example.clock.png"
        detail = "com.example.clock.json"
        handler = type("Handler", (LyingHandler,), {"lies": {}})
        server = QuietServer(("127.0.0.1", 0), lambda *a: handler(*a, directory=str(store)))
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        url = "http://127.0.0.1:%d" % server.server_address[1]

        proc, problems = check(url)
        self.assertEqual((proc.returncode, problems), (0, []), proc.stdout + proc.stderr)
        # Each lie ends the check well within the bound, with --timeout 3:
        # a stall within a few windows, an endless body at its first pages.
        bound = 20
        cases = [
            ("flip", package, "has SHA-256"),
            ("short-length", package, "bytes, the detail file says"),
            ("cut", package, package),
            ("drip", package, package),
            ("loop", package, "redirect"),
            ("404", icon, "icon %s is missing" % icon),
            ("drip-length", "index.json", "index.json: "),
            ("404-endless", "index.json", "index.json is missing"),
            ("500-endless", "index.json", "index.json: the server answered HTTP status 500"),
            ("500-endless", detail, "HTTP status 500"),
            ("500-endless", package, "HTTP status 500"),
            ("302-endless", package, "HTTP status 302"),
        ]
        for lie, path, text in cases:
            with self.subTest(lie=lie, path=path):
                handler.lies = {path: lie}
                proc, problems = check(url, "--timeout", "3", within=bound)
                self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(path, problems[0])
                self.assertIn(text, problems[0])

        handler.lies = {}
        for bad in ("ftp://127.0.0.1/", "file:///etc/", "127.0.0.1"):
            proc = ts.run("catalog", "check", "--url", bad, check=False)
            self.assertEqual(proc.returncode, 1)
            self.assertIn("is not an http:// or https:// URL", proc.stderr)


if __name__ == "__main__":
    ts.main()

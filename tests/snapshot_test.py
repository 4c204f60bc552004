#!/usr/bin/env python3
"""The signed store snapshot end to end: catalog sign lists the store-wide
files and the bins in trust/snapshot.json and signs it in minisign's format
(Debian's minisign accepts the signature); each bin, trust/bins/<bin>.json,
lists the files of the apps whose ids hash into it, and a package is vouched
for by the digest in its detail file. A host holding only the public key
checks one app through that chain. catalog check --key finds every kind of
tampering, each on a line of its own naming the file: a changed detail file,
icon, index.json, package or bin, an older bin put back, an app imported
after signing, a changed snapshot or signature, a file added or deleted, an
older snapshot replayed, an expired one, the earlier single-file form. sign
refuses links, secret keys in the store and keys kept inside it."""
import calendar
import functools
import hashlib
import http.server
import json
import os
import re
import shutil
import subprocess
import threading
import time
import urllib.error
import urllib.request

import tool_support as ts

MINISIGN = shutil.which("minisign") or "/usr/bin/minisign"
# A change nobody signed may be an intruder's: the advice does not sign it blindly.
IF_YOURS = " (if you changed the store yourself, run zpapack catalog sign; if not, find out who did before you sign)"
NOT_SIGNED = "trust/snapshot.json is missing: the store is not signed (run zpapack catalog sign)"


def zpapack(*args, stdin=None):
    return subprocess.run([ts.ZPAPACK, *map(str, args)], input=stdin, capture_output=True, text=True,
                          timeout=120)


def flip(path, offset=0):
    data = bytearray(path.read_bytes())
    data[offset] ^= 0x20
    path.write_bytes(bytes(data))


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def bin_name(store_id):
    """An app's bin: the first ten bits of the SHA-256 of its store id."""
    digest = hashlib.sha256(store_id.encode()).digest()
    return "%03x" % ((digest[0] << 2) | (digest[1] >> 6))


def edit_json(path, edit):
    document = json.loads(path.read_text())
    edit(document)
    path.write_text(json.dumps(document, indent=2) + "\n")


class Snapshot(ts.TempDirTest):
    def setUp(self):
        super().setUp()
        self.store = self.dir / "site"
        for example in ts.EXAMPLES:
            package = self.dir / (example.name + ".zpa")
            ts.run("build", example, "--output", package)
            ts.run("store", package, "--store-dir", self.store)
        (self.store / "trust").mkdir()
        (self.store / "trust/operator.txt").write_text("{}\n")
        self.key, self.pub = self.dir / "store.key", self.dir / "store.pub"
        ts.run("key", "generate", self.dir / "store", "--unencrypted")

    def sign(self, store=None, *options):
        proc = zpapack("catalog", "sign", "--key", self.key, "--store-dir", store or self.store, *options)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc.stdout

    def check(self, store=None, *options):
        return zpapack("catalog", "check", "--store-dir", store or self.store, "--key", self.pub, *options)

    def served(self):
        files = []
        for root, dirs, names in os.walk(self.store):
            for name in names:
                files.append(os.path.relpath(os.path.join(root, name), self.store))
        return sorted(f for f in files if not f.startswith("trust/snapshot.json"))

    def apps(self, store=None):
        """index.json's rows with their detail files, decoded."""
        store = store or self.store
        rows = json.loads((store / "index.json").read_text())["apps"]
        return [(row, json.loads((store / row["detail"]).read_text())) for row in rows]

    def test_sign_then_check_and_minisign_accepts_it(self):
        (self.store / "packages/com.example.notes-0.1.0.zpa").write_bytes(b"an earlier version")
        out = self.sign()
        match = re.fullmatch(r"signed snapshot version 1 of (\d+) files \((\d+) bytes\), expires "
                             r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ), key ([0-9A-F]{16})\n", out)
        self.assertIsNotNone(match, out)
        snapshot = json.loads((self.store / "trust/snapshot.json").read_text())
        self.assertEqual((snapshot["schema"], snapshot["bins"]), (2, 1024))
        apps = self.apps()
        bins = sorted({"trust/bins/%s.json" % bin_name(row["id"]) for row, _ in apps})
        self.assertEqual(sorted(os.listdir(self.store / "trust/bins")), [b[len("trust/bins/"):] for b in bins])
        # The top file: the store-wide files and the bins, each as it is.
        self.assertEqual([f["path"] for f in snapshot["files"]], sorted(["index.json", "trust/operator.txt"] + bins))
        vouched = []
        for f in snapshot["files"]:
            data = (self.store / f["path"]).read_bytes()
            self.assertEqual((f["size"], f["sha256"]), (len(data), sha256(data)), f["path"])
            if not f["path"].startswith("trust/bins/"):
                vouched.append(f["size"])
        # Each bin: the detail file and icon of each of its apps, no package.
        for row, detail in apps:
            with self.subTest(row["id"]):
                bin = json.loads((self.store / "trust/bins" / (bin_name(row["id"]) + ".json")).read_text())
                self.assertEqual(bin["bin"], bin_name(row["id"]))
                listed = {app["id"]: app["files"] for app in bin["apps"]}
                files = listed[row["id"]]
                self.assertEqual([f["path"] for f in files], [row["detail"], detail["icon"]])
                for f in files:
                    data = (self.store / f["path"]).read_bytes()
                    self.assertEqual((f["size"], f["sha256"]), (len(data), sha256(data)), f["path"])
                    vouched.append(f["size"])
                vouched.append(detail["package"]["size"])
        self.assertEqual((int(match[1]), int(match[2])), (len(vouched), sum(vouched)))
        self.assertIn("trust/operator.txt", [f["path"] for f in snapshot["files"]])
        self.assertEqual(snapshot["version"], 1)
        self.assertEqual(snapshot["expires"], match[3])
        signed = calendar.timegm(time.strptime(snapshot["signedAt"], "%Y-%m-%dT%H:%M:%SZ"))
        expires = calendar.timegm(time.strptime(snapshot["expires"], "%Y-%m-%dT%H:%M:%SZ"))
        self.assertEqual(expires - signed, 30 * 86400)
        self.assertEqual(os.stat(self.store / "trust/snapshot.json").st_mode & 0o777, 0o644)

        proc = subprocess.run([MINISIGN, "-Vm", self.store / "trust/snapshot.json", "-p", self.pub],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        comment = re.search(r"^Trusted comment: (.*)$", proc.stdout, re.M)[1]
        fields = dict(f.split(":", 1) for f in comment.split("\t"))
        self.assertEqual((fields["file"], fields["version"], fields["expires"]),
                         ("snapshot.json", "1", match[3]))

        checked = self.check()
        self.assertEqual((checked.returncode, checked.stdout),
                         (0, "unreferenced package file packages/com.example.notes-0.1.0.zpa (18 bytes)\n"
                             "checked 3 apps: 0 problems, 1 unreferenced file (18 bytes)\n"), checked.stderr)
        self.assertIn("version 2 of", self.sign(None, "--expires", "12h"))
        self.assertEqual(self.check(None, "--min-version", "2").returncode, 0)

    def test_each_tampering_is_one_clear_line(self):
        self.sign()
        (row, detail), (other, _), _ = self.apps()
        package, icon = detail["package"]["path"], detail["icon"]
        app_bin = "trust/bins/%s.json" % bin_name(row["id"])
        notes = self.dir / "notes.zpa"

        def older_bin(s):
            first = (s / app_bin).read_bytes()
            flip(s / icon, 40)
            self.sign(s)
            (s / app_bin).write_bytes(first)

        def drop_entry(s):
            edit_json(s / app_bin, lambda b: b["apps"][0]["files"].pop())

        def change_digest(s):
            flip(s / icon, 40)
            edit_json(s / app_bin, lambda b: b["apps"][0]["files"][1].update(sha256=sha256((s / icon).read_bytes())))

        def edit_package_digest(s):
            edit_json(s / row["detail"], lambda d: d["package"].update(sha256="0" * 64))

        def import_after_signing(s):
            ts.run("catalog", "remove", "com.example.notes", "--store-dir", s)
            self.sign(s)
            ts.run("store", notes, "--store-dir", s)

        changed = ": changed after the store was signed: "
        added = ": not in the snapshot: added after the store was signed" + IF_YOURS
        cases = [
            ("a detail file", lambda s: flip(s / row["detail"], 3),
             ["%s: detail file %s: " % (row["id"], row["detail"]), row["detail"] + changed + "SHA-256 "]),
            ("an icon", lambda s: flip(s / icon, 40), [icon + changed + "SHA-256 "]),
            ("index.json", lambda s: flip(s / "index.json", (s / "index.json").read_bytes().index(b'"name": "') + 9),
             ["trust/snapshot.json: snapshot is older than index.json" + IF_YOURS]),
            # A package is held to its detail file, which its bin vouches for.
            ("a package", lambda s: flip(s / package, 100),
             ["%s: package file %s has SHA-256 " % (row["id"], package)]),
            ("a detail file's package digest", edit_package_digest,
             ["%s: package file %s has SHA-256 %s, the detail file says %s" %
              (row["id"], package, detail["package"]["sha256"], "0" * 64), row["detail"] + changed]),
            ("an older bin put back", older_bin, [app_bin + changed]),
            ("an entry dropped from a bin", drop_entry, [app_bin + changed]),
            ("a digest in a bin changed with its file", change_digest, [app_bin + changed + "SHA-256 "]),
            ("a bin deleted", lambda s: (s / app_bin).unlink(),
             [app_bin + ": listed in the snapshot but missing from the store"]),
            ("a stale bin left beside the listed ones", lambda s: shutil.copy(s / app_bin, s / "trust/bins/3ff.json"),
             ["trust/bins/3ff.json" + added]),
            ("an app imported after signing", import_after_signing,
             ["trust/snapshot.json: snapshot is older than index.json" + IF_YOURS,
              "com.example.notes.json" + added, "icons/com.example.notes.png" + added]),
            ("the snapshot", lambda s: flip(s / "trust/snapshot.json", 40),
             ["trust/snapshot.json.minisig: the signature does not match the file", "trust/snapshot.json: "]),
            ("the signature", lambda s: flip(s / "trust/snapshot.json.minisig", 80),
             ["trust/snapshot.json.minisig: "]),
            ("a file added", lambda s: (s / "extra.txt").write_bytes(b"x"), ["extra.txt" + added]),
            ("a file deleted", lambda s: (s / "trust/operator.txt").unlink(),
             ["trust/operator.txt: listed in the snapshot but missing from the store"]),
            ("a link added", lambda s: os.symlink("/etc/passwd", s / "passwd"),
             ["passwd is a symbolic link: a snapshot cannot vouch for what it names"]),
            # A package no row names is never sent to a host: it is only unreferenced.
            ("a package added", lambda s: (s / "packages/extra.zpa").write_bytes(b"x"), []),
        ]
        self.assertNotIn("trust/bins/3ff.json", [f["path"] for f in json.loads(
            (self.store / "trust/snapshot.json").read_text())["files"]])
        for what, damage, lines in cases:
            with self.subTest(what):
                copy = self.dir / ("copy-" + what.replace(" ", "-").replace("'", ""))
                shutil.copytree(self.store, copy, symlinks=True)
                damage(copy)
                proc = self.check(copy)
                problems = [l for l in proc.stdout.splitlines()
                            if not l.startswith(("checked ", "unreferenced "))]
                self.assertEqual(len(problems), len(lines), proc.stdout)
                for got, want in zip(problems, lines):
                    self.assertTrue(got.startswith(want), "%s\ndoes not start with\n%s" % (got, want))
                if lines:
                    self.assertEqual(proc.returncode, 1, proc.stdout)
                    self.assertRegex(proc.stdout, r"checked 3 apps: %d problems?, " % len(lines))
                    self.assertRegex(proc.stderr, r"^zpapack: the store has [1-9]\d* problems?\n$")
                else:
                    self.assertEqual((proc.returncode, proc.stderr), (0, ""), proc.stdout)
                    self.assertIn("unreferenced package file packages/extra.zpa (1 byte)\n", proc.stdout)

    def trust_files(self, store=None):
        """Every file under trust/, bins included, with its bytes."""
        trust = (store or self.store) / "trust"
        return {str(p.relative_to(trust)): p.read_bytes() for p in sorted(trust.rglob("*")) if p.is_file()}

    def test_rollback_and_expiry(self):
        self.sign()
        first = self.trust_files()
        self.sign()
        self.sign()
        # The first signing replayed whole, its bins with it.
        for name, data in first.items():
            (self.store / "trust" / name).write_bytes(data)
        self.assertEqual(self.check().returncode, 0)
        proc = self.check(None, "--min-version", "3")
        self.assertEqual(proc.returncode, 1)
        self.assertIn("trust/snapshot.json: version 1 is older than version 3, the least accepted: a rollback "
                      "to an earlier snapshot\n", proc.stdout)

        out = self.sign(None, "--expires", "1s")
        expires = re.search(r"expires (\S+),", out)[1]
        time.sleep(2.1)
        proc = self.check()
        self.assertEqual(proc.returncode, 1)
        self.assertIn("trust/snapshot.json: expired at %s (run zpapack catalog sign)\n" % expires, proc.stdout)

    def test_keys_minisign_makes_sign_too(self):
        pub, key = self.dir / "m.pub", self.dir / "m.key"
        subprocess.run([MINISIGN, "-G", "-p", pub, "-s", key], input="pass phrase\npass phrase\n", text=True,
                       capture_output=True, check=True, timeout=120)
        proc = zpapack("catalog", "sign", "--key", key, "--store-dir", self.store, "--passphrase-file", "-",
                       stdin="pass phrase\n")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(zpapack("catalog", "check", "--store-dir", self.store, "--key", pub).returncode, 0)
        proc = self.check()
        self.assertEqual(proc.returncode, 1)
        self.assertRegex(proc.stdout, r"trust/snapshot.json.minisig: made by key [0-9A-F]{16}, which is not a "
                                      r"trusted key\n")
        self.assertEqual(zpapack("catalog", "check", "--store-dir", self.store, "--key", self.pub,
                                 "--key", pub).returncode, 0)

    def test_refusals_write_nothing(self):
        before = self.served()

        def refused(*args, error):
            proc = zpapack("catalog", "sign", "--store-dir", self.store, *args)
            self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (1, "", "zpapack: " + error + "\n"))
            self.assertFalse((self.store / "trust/snapshot.json").exists())

        refused("--key", self.key, "--expires", "0d", error='--expires: "0d": a snapshot must stay valid for some time')
        refused("--key", self.key, "--expires", "soon", error='--expires: "soon" is not a lifetime: give a number '
                'followed by s, m, h, d or w (for example 30d or 12h)')
        refused("--key", self.key, "--expires", "3651d", error='--expires: "3651d" is longer than 3650 days')
        refused(error="--key is required")

        os.symlink("../../etc", self.store / "icons/etc")
        refused("--key", self.key, error="icons/etc is a symbolic link: a snapshot cannot vouch for what it names")
        (self.store / "icons/etc").unlink()

        shutil.copy(self.key, self.store / "packages/backup")
        refused("--key", self.key, error="packages/backup is a secret key file: a secret key never goes in a "
                "store; move it out and keep it elsewhere")
        os.rename(self.store / "packages/backup", self.store / "trust/store.key")
        refused("--key", self.store / "trust/store.key",
                error="%s lies inside the store directory %s: a secret key never goes in a store; keep it outside"
                % (self.store / "trust/store.key", self.store))
        (self.store / "trust/store.key").unlink()
        self.assertEqual(self.served(), before)

        proc = zpapack("catalog", "check", "--store-dir", self.store, "--min-version", "2")
        self.assertEqual((proc.returncode, proc.stderr), (1, "zpapack: --min-version needs --key\n"))

        # A snapshot that cannot be read is not replaced: the line says how to start again.
        (self.store / "trust/snapshot.json").write_text("{")
        proc = zpapack("catalog", "sign", "--store-dir", self.store, "--key", self.key)
        self.assertEqual(proc.stderr, "zpapack: trust/snapshot.json: unexpected EOF; to start again at version 1, "
                         "remove it and trust/snapshot.json.minisig\n")
        self.assertEqual((self.store / "trust/snapshot.json").read_text(), "{")

    def test_without_a_snapshot(self):
        plain = ts.run("catalog", "check", "--store-dir", self.store)
        self.assertEqual(plain.stdout, "checked 3 apps: 0 problems, 0 unreferenced files (0 bytes)\n")
        proc = self.check()
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, NOT_SIGNED + "\nchecked 3 apps: 1 problem, 0 unreferenced files (0 bytes)\n")

    def test_upkeep_leaves_trust_alone(self):
        self.sign()
        trust = self.trust_files()
        (self.store / "packages/old-0.1.0.zpa").write_bytes(b"old")
        pruned = ts.run("catalog", "prune", "--store-dir", self.store).stdout
        self.assertEqual(pruned, "removed packages/old-0.1.0.zpa (3 bytes)\npruned 1 file, 3 bytes\n")
        ts.run("catalog", "rebuild", "--store-dir", self.store)
        ts.run("catalog", "remove", "com.example.clock", "--store-dir", self.store)
        self.assertEqual(self.trust_files(), trust)
        # The store changed since it was signed; signing again makes it whole,
        # and the bin of the app removed goes.
        self.assertEqual(self.check().returncode, 1)
        self.sign()
        self.assertEqual(self.check().returncode, 0)
        self.assertFalse((self.store / "trust/bins" / (bin_name("zorva.com.example.clock") + ".json")).exists())
        self.assertEqual(len(os.listdir(self.store / "trust/bins")), 2)

    def test_the_earlier_single_file_form_is_one_line(self):
        # A store signed before the snapshot came in pieces: one file listing
        # every served file, signed as such.
        files = [{"path": f, "size": os.path.getsize(self.store / f), "sha256": sha256((self.store / f).read_bytes())}
                 for f in self.served()]
        old = self.store / "trust/snapshot.json"
        old.write_text(json.dumps({"schema": 1, "version": 5, "signedAt": "2026-12-17T18:00:00Z",
                                   "expires": "2999-01-01T00:00:00Z", "files": files}, indent=2) + "\n")
        subprocess.run([MINISIGN, "-S", "-s", self.key, "-m", old, "-t", "file:snapshot.json\tversion:5"],
                       stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=60)
        self.assertEqual(subprocess.run([MINISIGN, "-Vm", old, "-p", self.pub], capture_output=True,
                                        timeout=60).returncode, 0)
        line = ("trust/snapshot.json: written in the earlier form that lists every file in one (schema 1), which "
                "is no longer read: sign the store again (zpapack catalog sign)\n")
        for options in ((), ("--min-version", "9")):
            proc = self.check(None, *options)
            self.assertEqual((proc.returncode, proc.stdout),
                             (1, line + "checked 3 apps: 1 problem, 0 unreferenced files (0 bytes)\n"))
        proc = zpapack("catalog", "check", "--store-dir", self.store)
        self.assertEqual(proc.stdout, line + "checked 3 apps: 1 problem, 0 unreferenced files (0 bytes)\n")
        # Signing replaces it, going on from its version.
        self.assertIn("signed snapshot version 6 of ", self.sign())
        self.assertEqual(json.loads(old.read_text())["schema"], 2)
        self.assertEqual(self.check(None, "--min-version", "6").returncode, 0)

    def test_a_host_checks_one_app_with_the_public_key_alone(self):
        """A host that installs one app holds the store's public key and
        fetches five files: the top file and its signature, the app's bin, its
        detail file and its package. Each is held to the one before it."""
        self.sign()
        (row, detail), _, _ = self.apps()
        package = self.dir / "notes.zpa"
        app_bin = "trust/bins/%s.json" % bin_name(row["id"])

        def host(url, store_id):
            """The step at which the chain breaks, or None; and the paths fetched."""
            fetched = []
            cache = self.dir / ("host-" + str(len(os.listdir(self.dir))))
            cache.mkdir()

            def fetch(path):
                fetched.append(path)
                with urllib.request.urlopen(url + path, timeout=30) as answer:
                    data = answer.read()
                (cache / path).parent.mkdir(parents=True, exist_ok=True)
                (cache / path).write_bytes(data)
                return data

            top = fetch("trust/snapshot.json")
            fetch("trust/snapshot.json.minisig")
            verified = subprocess.run([MINISIGN, "-Vm", cache / "trust/snapshot.json", "-p", self.pub],
                                      capture_output=True, timeout=60)
            if verified.returncode != 0:
                return "top", fetched
            top = json.loads(top)
            listed = {f["path"]: f for f in top["files"]}
            path = "trust/bins/%s.json" % bin_name(store_id)
            data = fetch(path)
            if (listed[path]["size"], listed[path]["sha256"]) != (len(data), sha256(data)):
                return "bin", fetched
            app = next(a for a in json.loads(data)["apps"] if a["id"] == store_id)
            entry = app["files"][0]  # a bin lists an app's detail file first
            data = fetch(entry["path"])
            if (entry["size"], entry["sha256"]) != (len(data), sha256(data)):
                return "detail", fetched
            ref = json.loads(data)["package"]
            data = fetch(ref["path"])
            if (ref["size"], ref["sha256"]) != (len(data), sha256(data)):
                return "package", fetched
            return None, fetched

        def older_bin(s):
            first = (s / app_bin).read_bytes()
            flip(s / detail["icon"], 40)
            self.sign(s)
            (s / app_bin).write_bytes(first)

        cases = [
            ("a sound store", lambda s: None, None),
            ("the top file edited", lambda s: flip(s / "trust/snapshot.json", 40), "top"),
            ("an older bin put back", older_bin, "bin"),
            ("the detail file edited", lambda s: edit_json(s / row["detail"], lambda d: d.update(name="X")), "detail"),
            ("the package's digest edited in its detail file, the package replaced",
             lambda s: (shutil.copy(package, s / detail["package"]["path"]),
                        edit_json(s / row["detail"], lambda d: d["package"].update(
                            sha256=sha256(package.read_bytes()), size=package.stat().st_size))), "detail"),
            ("the package replaced", lambda s: shutil.copy(package, s / detail["package"]["path"]), "package"),
        ]
        for what, damage, broken in cases:
            with self.subTest(what):
                copy = self.dir / ("served-" + what.replace(" ", "-").replace("'", ""))
                shutil.copytree(self.store, copy)
                damage(copy)
                handler = functools.partial(QuietHandler, directory=str(copy))
                server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
                threading.Thread(target=server.serve_forever, daemon=True).start()
                try:
                    step, fetched = host("http://127.0.0.1:%d/" % server.server_address[1], row["id"])
                finally:
                    server.shutdown()
                    server.server_close()
                self.assertEqual(step, broken)
                if broken is None:
                    self.assertEqual(fetched, ["trust/snapshot.json", "trust/snapshot.json.minisig", app_bin,
                                               row["detail"], detail["package"]["path"]])
                # catalog check agrees.
                self.assertEqual(self.check(copy).returncode, 0 if broken is None else 1)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


if __name__ == "__main__":
    ts.main()

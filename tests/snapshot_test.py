#!/usr/bin/env python3
"""The signed store snapshot end to end: catalog sign lists every file the
store serves in trust/snapshot.json and signs it in minisign's format (Debian's
minisign accepts the signature); catalog check --key finds every kind of
tampering, each on a line of its own naming the file: a changed detail file,
icon, index.json or package, a changed snapshot or signature, a file added or
deleted, an older snapshot replayed, an expired one. sign refuses links,
secret keys in the store and keys kept inside it."""
import calendar
import json
import os
import re
import shutil
import subprocess
import time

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

    def test_sign_then_check_and_minisign_accepts_it(self):
        out = self.sign()
        files = self.served()
        size = sum(os.path.getsize(self.store / f) for f in files)
        match = re.fullmatch(r"signed snapshot version 1 of (\d+) files \((\d+) bytes\), expires "
                             r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ), key ([0-9A-F]{16})\n", out)
        self.assertIsNotNone(match, out)
        self.assertEqual((int(match[1]), int(match[2])), (len(files), size))
        snapshot = json.loads((self.store / "trust/snapshot.json").read_text())
        self.assertEqual([f["path"] for f in snapshot["files"]], files)
        self.assertIn("trust/operator.txt", files)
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
                         (0, "checked 3 apps: 0 problems, 0 unreferenced files (0 bytes)\n"), checked.stderr)
        self.assertIn("version 2 of", self.sign(None, "--expires", "12h"))
        self.assertEqual(self.check(None, "--min-version", "2").returncode, 0)

    def test_each_tampering_is_one_clear_line(self):
        self.sign()
        index = json.loads((self.store / "index.json").read_text())
        app = index["apps"][0]
        detail = json.loads((self.store / app["detail"]).read_text())
        package, icon = detail["package"]["path"], detail["icon"]
        cases = [
            ("a detail file", lambda s: flip(s / app["detail"], 3),
             "%s: changed after the store was signed: SHA-256 " % app["detail"]),
            ("an icon", lambda s: flip(s / icon, 40), "%s: changed after the store was signed: SHA-256 " % icon),
            ("index.json", lambda s: flip(s / "index.json", (s / "index.json").read_bytes().index(b'"name": "') + 9),
             "trust/snapshot.json: snapshot is older than index.json" + IF_YOURS),
            ("a package", lambda s: flip(s / package, 100),
             "%s: changed after the store was signed: SHA-256 " % package),
            ("the snapshot", lambda s: flip(s / "trust/snapshot.json", 40),
             "trust/snapshot.json.minisig: the signature does not match the file"),
            ("the signature", lambda s: flip(s / "trust/snapshot.json.minisig", 80),
             "trust/snapshot.json.minisig: "),
            ("a file added", lambda s: (s / "packages/extra.zpa").write_bytes(b"x"),
             "packages/extra.zpa: not in the snapshot: added after the store was signed" + IF_YOURS),
            ("a file deleted", lambda s: (s / "trust/operator.txt").unlink(),
             "trust/operator.txt: listed in the snapshot but missing from the store"),
            ("a link added", lambda s: os.symlink("/etc/passwd", s / "passwd"),
             "passwd is a symbolic link: a snapshot cannot vouch for what it names"),
        ]
        for what, damage, line in cases:
            with self.subTest(what):
                copy = self.dir / ("copy-" + what.replace(" ", "-"))
                shutil.copytree(self.store, copy, symlinks=True)
                damage(copy)
                proc = self.check(copy)
                self.assertEqual(proc.returncode, 1, proc.stdout)
                self.assertTrue(any(l.startswith(line) for l in proc.stdout.splitlines()), proc.stdout)
                self.assertRegex(proc.stdout, r"checked 3 apps: [1-9]\d* problems?, ")
                self.assertRegex(proc.stderr, r"^zpapack: the store has [1-9]\d* problems?\n$")

    def test_rollback_and_expiry(self):
        self.sign()
        first = {n: (self.store / "trust" / n).read_bytes() for n in ("snapshot.json", "snapshot.json.minisig")}
        self.sign()
        self.sign()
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
        trust = {n: (self.store / "trust" / n).read_bytes() for n in os.listdir(self.store / "trust")}
        (self.store / "packages/old-0.1.0.zpa").write_bytes(b"old")
        pruned = ts.run("catalog", "prune", "--store-dir", self.store).stdout
        self.assertEqual(pruned, "removed packages/old-0.1.0.zpa (3 bytes)\npruned 1 file, 3 bytes\n")
        ts.run("catalog", "rebuild", "--store-dir", self.store)
        ts.run("catalog", "remove", "com.example.clock", "--store-dir", self.store)
        self.assertEqual({n: (self.store / "trust" / n).read_bytes() for n in os.listdir(self.store / "trust")},
                         trust)
        # The store changed since it was signed; signing again makes it whole.
        self.assertEqual(self.check().returncode, 1)
        self.sign()
        self.assertEqual(self.check().returncode, 0)


if __name__ == "__main__":
    ts.main()

#!/usr/bin/env python3
"""A store's trust policy: once a key is trusted, imports must be signed by a
key allowed for the app's id and pinned to the app; a refused import writes
nothing; the signature is published beside the copy, checked by catalog
check, and goes with its package when it is removed or pruned."""
import base64
import json
import re
import shutil
import subprocess

import tool_support as ts

MINISIGN = shutil.which("minisign") or "/usr/bin/minisign"


def with_key_id(path, key_id, out):
    """Writes `path` (a public key or signature file) to `out` with the key id
    in its base64 line replaced by `key_id`: anyone can choose a key id."""
    lines = path.read_text().split("\n")
    raw = bytearray(base64.b64decode(lines[1]))
    raw[2:10] = int(key_id, 16).to_bytes(8, "little")
    lines[1] = base64.b64encode(bytes(raw)).decode()
    out.write_text("\n".join(lines))


def tree(root):
    """Every file under `root` with its bytes."""
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


class TrustPolicy(ts.TempDirTest):
    def setUp(self):
        super().setUp()
        self.store = self.dir / "store"
        self.pkg = {}
        for name in ("notes", "clock"):
            self.pkg[name] = self.dir / (name + ".zpa")
            ts.run("build", ts.REPO / "examples" / name, "--output", self.pkg[name])
        self.keys = {}
        for name in ("alice", "bob", "carol"):
            out = ts.run("key", "generate", self.dir / name, "--unencrypted").stdout
            self.keys[name] = re.search(r"key ([0-9A-F]{16})", out).group(1)
        # A store that began without a policy: notes goes in unsigned.
        ts.run("store", self.pkg["notes"], "--store-dir", self.store)

    def key(self, name, ext="pub"):
        return self.dir / ("%s.%s" % (name, ext))

    def sign(self, name, key):
        ts.run("sign", self.pkg[name], "--key", self.key(key, "key"))

    def refused(self, name, *expected):
        """Imports `name`, which must fail with one line holding each of
        `expected`, leaving every file of the store as it was."""
        before = tree(self.store)
        proc = ts.run("store", self.pkg[name], "--store-dir", self.store, "--force", check=False)
        self.assertEqual(proc.returncode, 1, proc.stdout)
        self.assertEqual(proc.stdout, "")
        self.assertEqual(proc.stderr.count("\n"), 1, proc.stderr)
        for text in expected:
            self.assertIn(text, proc.stderr)
        self.assertEqual(tree(self.store), before)

    def check(self, *problems):
        proc = ts.run("catalog", "check", "--store-dir", self.store, check=False)
        found = [line for line in proc.stdout.splitlines() if not line.startswith("checked ")]
        self.assertEqual(len(found), len(problems), proc.stdout)
        for line, text in zip(found, problems):
            self.assertIn(text, line)
        self.assertEqual(proc.returncode, 1 if problems else 0, proc.stdout)

    def test_imports_need_a_trusted_allowed_pinned_signature(self):
        out = ts.run("catalog", "trust", self.key("alice"), "--ids", "com.example.*",
                     "--store-dir", self.store).stdout
        self.assertIn("trusted key %s for com.example.*" % self.keys["alice"], out)
        policy = json.loads((self.store / "trust/policy.json").read_text())
        ts.load_schemas()("store-trust-policy").validate(policy)
        self.assertNotIn("SECRET", (self.store / "trust/policy.json").read_text().upper())
        # A secret key is never written where the store's web server would serve it.
        for base in (self.store / "author", self.store / "packages/author"):
            proc = ts.run("key", "generate", base, "--unencrypted", check=False)
            self.assertEqual(proc.returncode, 1)
            self.assertIn("would lie in the store directory", proc.stderr)
            self.assertFalse(base.with_suffix(".key").exists())

        self.refused("clock", "com.example.clock", "not signed")
        self.sign("clock", "carol")
        self.refused("clock", "com.example.clock", self.keys["carol"], "does not trust")
        ts.run("catalog", "trust", self.key("bob"), "--ids", "org.other.*", "--store-dir", self.store)
        self.sign("clock", "bob")
        self.refused("clock", "com.example.clock", self.keys["bob"], "may not publish")

        self.sign("clock", "alice")
        out = ts.run("store", self.pkg["clock"], "--store-dir", self.store).stdout
        self.assertIn("signature packages/com.example.clock-0.3.1.zpa.minisig (key %s, now pinned to it)"
                      % self.keys["alice"], out)
        published = self.store / "packages/com.example.clock-0.3.1.zpa.minisig"
        subprocess.run([MINISIGN, "-Vm", self.store / "packages/com.example.clock-0.3.1.zpa",
                        "-x", published, "-p", self.key("alice")], check=True, capture_output=True)

        # A key allowed later cannot take the pinned app over, until it is moved.
        ts.run("catalog", "trust", self.key("bob"), "--ids", "com.example.*,org.other.*",
               "--store-dir", self.store)
        self.sign("clock", "bob")
        self.refused("clock", "com.example.clock", self.keys["bob"], "pinned to key " + self.keys["alice"])
        out = ts.run("catalog", "pin", "com.example.clock", "--key", self.key("bob"),
                     "--store-dir", self.store).stdout
        self.assertEqual(out, "pinned com.example.clock to key %s (was %s)\n" % (self.keys["bob"], self.keys["alice"]))
        ts.run("store", self.pkg["clock"], "--store-dir", self.store, "--force")

        # Another package's signature by the same key, then a package changed
        # after it was signed.
        signature = self.dir / "clock.zpa.minisig"
        good = signature.read_bytes()
        self.sign("notes", "bob")
        shutil.copy(self.dir / "notes.zpa.minisig", signature)
        self.refused("clock", "com.example.clock", "signature does not match")
        signature.write_bytes(good)
        data = bytearray(self.pkg["clock"].read_bytes())
        data[len(data) // 2] ^= 1
        self.pkg["clock"].write_bytes(bytes(data))
        self.refused("clock", "gzip")

        keys = ts.run("catalog", "keys", "--store-dir", self.store).stdout
        self.assertIn("key %s  com.example.*, org.other.*" % self.keys["bob"], keys)
        self.assertIn("  pinned zorva.com.example.clock", keys)
        # notes came in before the policy: it has no signature to check.
        self.check("zorva.com.example.notes: package file packages/com.example.notes-1.2.0.zpa has no signature")

    def test_check_names_each_tampered_signature(self):
        ts.run("catalog", "trust", self.key("alice"), "--ids", "com.example.*", "--store-dir", self.store)
        for name in ("notes", "clock"):
            self.sign(name, "alice")
            ts.run("store", self.pkg[name], "--store-dir", self.store, "--force")
        self.check()
        notes = self.store / "packages/com.example.notes-1.2.0.zpa.minisig"
        clock = self.store / "packages/com.example.clock-0.3.1.zpa.minisig"
        original = {p: p.read_bytes() for p in (notes, clock)}

        def restore():
            for path, data in original.items():
                path.write_bytes(data)

        lines = original[notes].decode().split("\n")
        sig = bytearray(lines[1].encode())
        sig[-5] = ord("A") if sig[-5] != ord("A") else ord("B")
        cases = [
            ("signature bytes", lambda: notes.write_text("\n".join([lines[0], sig.decode()] + lines[2:]))),
            ("trusted comment", lambda: notes.write_text(original[notes].decode().replace("id:", "id:x", 1))),
            ("swapped", lambda: (notes.write_bytes(original[clock]), clock.write_bytes(original[notes]))),
            ("missing", lambda: notes.unlink()),
        ]
        for name, damage in cases:
            with self.subTest(name):
                damage()
                proc = ts.run("catalog", "check", "--store-dir", self.store, check=False)
                self.assertEqual(proc.returncode, 1, proc.stdout)
                self.assertIn("zorva.com.example.notes: ", proc.stdout)
                self.assertIn("-1.2.0.zpa.minisig", proc.stdout)
                restore()
        self.check()

        # The signature goes with its package.
        out = ts.run("catalog", "remove", "com.example.notes", "--store-dir", self.store).stdout
        self.assertIn("signature packages/com.example.notes-1.2.0.zpa.minisig", out)
        self.assertFalse(notes.exists())
        orphan = self.store / "packages/com.example.clock-0.1.0.zpa.minisig"
        orphan.write_bytes(original[clock])
        out = ts.run("catalog", "prune", "--store-dir", self.store).stdout
        self.assertIn("packages/com.example.clock-0.1.0.zpa.minisig", out)
        self.assertTrue(clock.exists())
        self.assertTrue((self.store / "trust/policy.json").exists())
        self.check()

    def test_withdrawn_key_and_damaged_policy(self):
        ts.run("catalog", "trust", self.key("alice"), "--ids", "com.example.*", "--store-dir", self.store)
        self.sign("clock", "alice")
        ts.run("store", self.pkg["clock"], "--store-dir", self.store)
        out = ts.run("catalog", "distrust", self.keys["alice"], "--store-dir", self.store).stdout
        self.assertIn("com.example.clock stays pinned to it", out)
        self.refused("clock", self.keys["alice"], "does not trust")
        proc = ts.run("catalog", "check", "--store-dir", self.store, check=False)
        self.assertIn("zorva.com.example.clock: the app is pinned to key %s, which trust/policy.json no longer trusts"
                      % self.keys["alice"], proc.stdout)

        policy = self.store / "trust/policy.json"
        for text in ('{"schema": 1, "keys": [], "pins": [], "extra": 1}', '{"schema": 2, "keys": [], "pins": []}', "{"):
            with self.subTest(text):
                policy.write_text(text)
                self.refused("clock", "trust/policy.json")
                proc = ts.run("catalog", "check", "--store-dir", self.store, check=False)
                self.assertEqual(proc.returncode, 1)
                self.assertIn("trust/policy.json", proc.stdout)

    def test_a_trusted_comment_is_for_people(self):
        """The signature covers the package's bytes, which hold its id and
        version: a trusted comment naming neither, as minisign -S writes one,
        is as good, and check compares none of its fields."""
        ts.run("catalog", "trust", self.key("alice"), "--ids", "com.example.*", "--store-dir", self.store)
        subprocess.run([MINISIGN, "-S", "-s", self.key("alice", "key"), "-m", self.pkg["clock"],
                        "-t", "made by hand"], check=True, capture_output=True, stdin=subprocess.DEVNULL)
        ts.run("store", self.pkg["clock"], "--store-dir", self.store)
        published = self.store / "packages/com.example.clock-0.3.1.zpa.minisig"
        self.assertIn("trusted comment: made by hand\n", published.read_text())
        self.check("zorva.com.example.notes: package file packages/com.example.notes-1.2.0.zpa has no signature")

    def test_a_chosen_key_id_takes_no_app(self):
        """A key id is 8 bytes its key's maker writes: a key that carries the
        author's id is refused at trust, and a signature that names it is
        checked against the author's whole key."""
        ts.run("catalog", "trust", self.key("alice"), "--ids", "com.example.*", "--store-dir", self.store)
        self.sign("clock", "alice")
        ts.run("store", self.pkg["clock"], "--store-dir", self.store)
        forged = self.dir / "forged.pub"
        with_key_id(self.key("carol"), self.keys["alice"], forged)
        for trusted in (True, False):
            with self.subTest(alice_trusted=trusted):
                if not trusted:
                    ts.run("catalog", "distrust", self.key("alice"), "--store-dir", self.store)
                before = tree(self.store)
                proc = ts.run("catalog", "trust", forged, "--ids", "*", "--store-dir", self.store, check=False)
                self.assertEqual(proc.returncode, 1)
                self.assertIn("key id %s is already used by another key" % self.keys["alice"], proc.stderr)
                self.assertEqual(tree(self.store), before)
                proc = ts.run("catalog", "pin", "com.example.clock", "--key", forged, "--store-dir", self.store,
                              check=False)
                self.assertEqual(proc.returncode, 1)
        # carol's signature relabelled with alice's id, once alice is trusted again.
        ts.run("catalog", "trust", self.key("alice"), "--ids", "com.example.*", "--store-dir", self.store)
        self.sign("clock", "carol")
        signature = self.dir / "clock.zpa.minisig"
        with_key_id(signature, self.keys["alice"], signature)
        self.refused("clock", "com.example.clock", "signature does not match")
        self.check("zorva.com.example.notes: package file packages/com.example.notes-1.2.0.zpa has no signature")

    def test_a_store_id_is_pinned_whatever_the_package_id(self):
        """zorva.<id> and <id> are one row in the index, which hosts fetch:
        the pin of that row holds for both package ids, --force or not."""
        ts.run("catalog", "trust", self.key("alice"), "--ids", "com.example.*", "--store-dir", self.store)
        ts.run("catalog", "trust", self.key("bob"), "--ids", "*", "--store-dir", self.store)
        self.sign("clock", "alice")
        ts.run("store", self.pkg["clock"], "--store-dir", self.store)
        source = self.dir / "clock-source"
        shutil.copytree(ts.REPO / "examples" / "clock", source)
        manifest = source / "manifest.json"
        manifest.write_text(manifest.read_text().replace('"com.example.clock"', '"zorva.com.example.clock"', 1))
        self.pkg["twin"] = self.dir / "twin.zpa"
        ts.run("build", source, "--output", self.pkg["twin"])
        self.sign("twin", "bob")
        self.refused("twin", "zorva.com.example.clock", self.keys["bob"], "pinned to key " + self.keys["alice"])
        keys = ts.run("catalog", "keys", "--store-dir", self.store).stdout
        self.assertIn("key %s  com.example.*  (" % self.keys["alice"], keys)
        self.assertIn("  pinned zorva.com.example.clock\n", keys)
        # Moving the pin on purpose still works, by either id.
        ts.run("catalog", "pin", "zorva.com.example.clock", "--key", self.key("bob"), "--store-dir", self.store)
        ts.run("store", self.pkg["twin"], "--store-dir", self.store, "--force")

    def test_what_trust_writes_every_reader_reads(self):
        """Each control character and bytes that are not UTF-8 in a key's
        comment: trust refuses the key with a line naming its file, or takes
        it and every command reads the policy back."""
        line = self.key("alice").read_text().split("\n")[1]
        bad = [bytes([c]) for c in range(0x20) if c not in (0x09, 0x0A)] + [b"\x7f", b"\xc2\x80", b"\xc2\x9b",
                                                                           b"\xff", b"\xc3", b"\xed\xa0\x80"]
        for piece in bad + [b"\t"]:
            with self.subTest(piece=piece):
                shutil.rmtree(self.store / "trust", ignore_errors=True)
                pub = self.dir / "odd.pub"
                pub.write_bytes(b"untrusted comment: odd" + piece + b"key\n" + line.encode() + b"\n")
                proc = ts.run("catalog", "trust", pub, "--ids", "com.example.*", "--store-dir", self.store,
                              check=False)
                if piece == b"\t":
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    keys = ts.run("catalog", "keys", "--store-dir", self.store).stdout
                    self.assertIn("(odd\tkey)", keys)
                else:
                    self.assertEqual(proc.returncode, 1)
                    self.assertEqual(proc.stderr.count("\n"), 1, proc.stderr)
                    self.assertIn("odd.pub: line 1: the comment", proc.stderr)
                    self.assertIn("edit the comment on that line", proc.stderr)
                    self.assertFalse((self.store / "trust/policy.json").exists())
                # Every reader of the policy still works.
                ts.run("catalog", "keys", "--store-dir", self.store, check=piece == b"\t")
                self.sign("clock", "alice")
                ts.run("store", self.pkg["clock"], "--store-dir", self.store, "--force")
                if piece == b"\t":
                    ts.run("catalog", "distrust", self.keys["alice"], "--store-dir", self.store)


if __name__ == "__main__":
    ts.main()

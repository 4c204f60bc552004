#!/usr/bin/env python3
"""A store's trust policy: once a key is trusted, imports must be signed by a
key allowed for the app's id and pinned to the app; a refused import writes
nothing; the signature is published beside the copy, checked by catalog
check, and goes with its package when it is removed or pruned."""
import json
import re
import shutil
import subprocess

import tool_support as ts

MINISIGN = shutil.which("minisign") or "/usr/bin/minisign"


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
        self.assertIn("  pinned com.example.clock", keys)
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


if __name__ == "__main__":
    ts.main()

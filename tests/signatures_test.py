#!/usr/bin/env python3
"""Package signatures and Debian's minisign, both ways: keys minisign makes
(unencrypted and encrypted) sign with zpapack and minisign accepts those
signatures; zpapack accepts what minisign signs with zpapack's keys, and
refuses tampered packages, unknown keys and legacy signatures. A passphrase
typed on a terminal is asked twice and never echoed, also when interrupted."""
import base64
import hashlib
import os
import pathlib
import pty
import re
import shutil
import signal
import subprocess
import termios

import tool_support as ts

MINISIGN = shutil.which("minisign") or "/usr/bin/minisign"


def minisign(*args, stdin=None, check=True):
    proc = subprocess.run([MINISIGN, *map(str, args)], input=stdin, capture_output=True,
                          text=True, timeout=120)
    if check and proc.returncode != 0:
        raise AssertionError("minisign %s failed (%d): %s" % (" ".join(map(str, args)), proc.returncode, proc.stderr))
    return proc


def zpapack(*args, stdin=None):
    """Runs zpapack with `stdin` as its standard input (text)."""
    return subprocess.run([ts.ZPAPACK, *map(str, args)], input=stdin, capture_output=True,
                          text=True, timeout=120)


class Signatures(ts.TempDirTest):
    def setUp(self):
        super().setUp()
        self.package = self.dir / "notes.zpa"
        ts.run("build", ts.REPO / "examples/notes", "--output", self.package)

    def minisign_key(self, name, passphrase=None):
        """A key pair made by minisign -G (-W without a passphrase)."""
        pub, key = self.dir / (name + ".pub"), self.dir / (name + ".key")
        if passphrase is None:
            minisign("-G", "-W", "-p", pub, "-s", key)
        else:
            minisign("-G", "-p", pub, "-s", key, stdin="%s\n%s\n" % (passphrase, passphrase))
        return pub, key

    def assert_minisign_accepts(self, pub):
        proc = minisign("-Vm", self.package, "-p", pub)
        return re.search(r"^Trusted comment: (.*)$", proc.stdout, re.M).group(1)

    def test_minisign_keys_sign_with_zpapack_and_minisign_accepts_the_signature(self):
        for name, passphrase in [("plain", None), ("sealed", "correct horse battery")]:
            with self.subTest(key=name):
                pub, key = self.minisign_key(name, passphrase)
                stdin = None if passphrase is None else passphrase + "\n"
                args = ["sign", self.package, "--key", key]
                if passphrase is not None:
                    args += ["--passphrase-file", "-"]
                proc = zpapack(*args, stdin=stdin)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                comment = self.assert_minisign_accepts(pub)
                digest = hashlib.sha256(self.package.read_bytes()).hexdigest()
                fields = dict(f.split(":", 1) for f in comment.split("\t"))
                self.assertEqual(fields["id"], "com.example.notes")
                self.assertEqual(fields["version"], "1.2.0")
                self.assertEqual(fields["sha256"], digest)
                self.assertEqual(fields["file"], "notes.zpa")

                verified = zpapack("verify", self.package, "--key", pub)
                self.assertEqual(verified.returncode, 0, verified.stderr)
                self.assertRegex(verified.stdout,
                                 r"^verified package: id=com\.example\.notes version=1\.2\.0 key=[0-9A-F]{16}\n$")

        wrong = zpapack("sign", self.package, "--key", self.dir / "sealed.key",
                        "--passphrase-file", "-", stdin="correct horse\n")
        self.assertEqual(wrong.returncode, 1)
        self.assertIn("checksum mismatch (wrong passphrase?)", wrong.stderr)

    def test_zpapack_keys_sign_with_minisign_and_zpapack_accepts_the_signature(self):
        base = self.dir / "author"
        made = zpapack("key", "generate", base, "--passphrase-file", "-", stdin="pass phrase\n")
        self.assertEqual(made.returncode, 0, made.stderr)
        key_id = re.match(r"key ([0-9A-F]{16}): ", made.stdout).group(1)
        self.assertEqual(os.stat(str(base) + ".key").st_mode & 0o777, 0o600)
        # The id shown is the key's 8 id bytes as a little-endian number.
        raw = base64.b64decode(pathlib.Path(str(base) + ".pub").read_text().splitlines()[1])
        self.assertEqual(raw[:2], b"Ed")
        self.assertEqual("%016X" % int.from_bytes(raw[2:10], "little"), key_id)

        minisign("-S", "-s", str(base) + ".key", "-m", self.package, stdin="pass phrase\n")
        proc = zpapack("verify", self.package, "--key", str(base) + ".pub")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("key=%s\n" % key_id, proc.stdout)

        # The same signature under another name, given with --signature.
        moved = self.dir / "elsewhere.sig"
        os.rename(str(self.package) + ".minisig", moved)
        proc = zpapack("verify", self.package, "--key", str(base) + ".pub", "--signature", moved)
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def test_refusals(self):
        pub, key = self.minisign_key("plain")
        other_pub, _ = self.minisign_key("other")
        sig = str(self.package) + ".minisig"

        minisign("-S", "-l", "-s", key, "-m", self.package)
        self.assertEqual(minisign("-Vm", self.package, "-p", pub, check=False).returncode, 0)
        proc = zpapack("verify", self.package, "--key", pub)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, "zpapack: %s: a legacy signature (\"Ed\", over the whole file), which "
                         "zpapack does not check; re-sign with zpapack sign or a current minisign\n" % sig)

        self.assertEqual(zpapack("sign", self.package, "--key", key).returncode, 0)
        proc = zpapack("verify", self.package, "--key", other_pub)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("which is not a trusted key", proc.stderr)
        self.assertEqual(zpapack("verify", self.package, "--key", other_pub, "--key", pub).returncode, 0)

        with open(self.package, "ab") as f:
            f.write(b"\0")
        self.assertNotEqual(minisign("-Vm", self.package, "-p", pub, check=False).returncode, 0)
        proc = zpapack("verify", self.package, "--key", pub)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, "zpapack: %s: the signature does not match the file\n" % sig)

        # A broken package is never signed, and its old signature stays.
        data = self.package.read_bytes()
        self.package.write_bytes(data[: len(data) // 2])
        before = pathlib.Path(sig).read_text()
        proc = zpapack("sign", self.package, "--key", key)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(pathlib.Path(sig).read_text(), before)
        # Against a broken package the signature's fault is the one reported.
        proc = zpapack("verify", self.package, "--key", pub)
        self.assertEqual(proc.stderr, "zpapack: %s: the signature does not match the file\n" % sig)
        # A good signature does not make a broken package pass.
        minisign("-S", "-s", key, "-m", self.package)
        proc = zpapack("verify", self.package, "--key", pub)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, ts.run("validate", self.package, check=False).stderr)


def read_until(fd, text):
    seen = b""
    while text.encode() not in seen:
        chunk = os.read(fd, 4096)
        if not chunk:
            raise AssertionError("no %r in %r" % (text, seen))
        seen += chunk
    return seen.decode()


def read_rest(fd):
    out = b""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    return out.decode()


class TypedPassphrase(ts.TempDirTest):
    """key generate asks on the terminal, twice, without echo."""

    def generate(self, first, second=None, interrupt=False):
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execv(ts.ZPAPACK, [ts.ZPAPACK, "key", "generate", "author"])
        out = read_until(fd, "Passphrase: ")
        self.assertFalse(termios.tcgetattr(fd)[3] & termios.ECHO)
        if interrupt:
            os.kill(pid, signal.SIGINT)
            _, status = os.waitpid(pid, 0)
            echo = termios.tcgetattr(fd)[3] & termios.ECHO
            os.close(fd)
            return os.waitstatus_to_exitcode(status), echo
        os.write(fd, first.encode() + b"\n")
        out += read_until(fd, "Passphrase (again): ")
        os.write(fd, second.encode() + b"\n")
        out += read_rest(fd)
        os.close(fd)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), out

    def test_typed_twice_without_echo(self):
        status, out = self.generate("typed secret", "typed secret")
        self.assertEqual(status, 0, out)
        self.assertNotIn("typed secret", out)
        self.assertRegex(out, r"key [0-9A-F]{16}: wrote author.key and author.pub")
        self.assertEqual(os.stat(self.dir / "author.key").st_mode & 0o777, 0o600)

    def test_two_different_passphrases_write_nothing(self):
        status, out = self.generate("one", "two")
        self.assertEqual(status, 1)
        self.assertIn("zpapack: the two passphrases differ", out)
        self.assertEqual(os.listdir(self.dir), [])

    def test_an_interrupt_turns_the_echo_back_on(self):
        status, echo = self.generate(None, interrupt=True)
        self.assertEqual(status, -signal.SIGINT)
        self.assertTrue(echo)


if __name__ == "__main__":
    ts.main()

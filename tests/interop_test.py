#!/usr/bin/env python3
"""Packages and general tar tools: GNU tar, bsdtar and Python's tarfile list
and unpack what zpapack builds alike, and zpapack verifies the archives they
write when those hold no directory entries and the right checksums.json."""
import hashlib
import json
import os
import shutil
import subprocess
import tarfile

import tool_support as ts

LONG_DIR = "assets/" + "d" * 60 + "/" + "e" * 40      # over 100 bytes: ustar prefix field
LONG_NAME = "assets/" + "n" * 150 + ".txt"            # no split possible: pax path record
UNICODE_NAME = "assets/说明-ünïcode.txt"              # non-ASCII: pax path record


# The tools read and print the non-ASCII names in a UTF-8 locale (C.UTF-8 is always there).
UTF8 = dict(os.environ, LC_ALL="C.UTF-8")


def tool(*args, cwd=None):
    return subprocess.run(list(args), cwd=cwd, env=UTF8, capture_output=True, check=True, timeout=120).stdout


class Interop(ts.TempDirTest):
    def make_source(self):
        """The notes example plus files whose names need the ustar prefix and pax records."""
        source = self.dir / "src"
        shutil.copytree(ts.REPO / "examples/notes", source)
        for i, name in enumerate([LONG_DIR + "/file.txt", LONG_NAME, UNICODE_NAME]):
            (source / name).parent.mkdir(parents=True, exist_ok=True)
            (source / name).write_bytes(b"content %d\n" % i * (i * 300 + 1))
        return source

    def source_files(self, source):
        return sorted(str(p.relative_to(source)) for p in source.rglob("*") if p.is_file())

    def test_tools_list_and_unpack_built_packages_alike(self):
        sources = list(ts.EXAMPLES) + [self.make_source()]
        for source in sources:
            with self.subTest(source=source.name):
                package = self.dir / (source.name + ".zpa")
                ts.run("build", source, "--output", package)
                files = sorted(self.source_files(source), key=lambda n: n.encode())
                expected = files + ["checksums.json"]

                with tarfile.open(package, "r:gz") as tar:
                    members = tar.getmembers()
                    contents = {m.name: tar.extractfile(m).read() for m in members}
                self.assertEqual([m.name for m in members], expected)
                self.assertTrue(all(m.isfile() and m.mtime == 0 and m.uid == 0 and m.gid == 0 for m in members))
                gnu = tool("tar", "-tzf", str(package)).decode().splitlines()
                bsd = tool("bsdtar", "-tzf", str(package)).decode().splitlines()
                self.assertEqual(gnu, expected)
                self.assertEqual(bsd, expected)

                for name, command in [("gnu", ["tar", "-xzf"]), ("bsd", ["bsdtar", "-xzf"])]:
                    out = self.dir / ("x-%s-%s" % (source.name, name))
                    out.mkdir()
                    tool(*command, str(package), cwd=out)
                    self.assertEqual(self.source_files(out), sorted(expected), name)
                    for member in members:
                        self.assertEqual((out / member.name).read_bytes(), contents[member.name], member.name)
                        self.assertEqual((out / member.name).stat().st_mode & 0o777, member.mode, member.name)
                    self.assertEqual(contents["manifest.json"], (source / "manifest.json").read_bytes())

    def write_checksums(self, source):
        digests = {name: hashlib.sha256((source / name).read_bytes()).hexdigest()
                   for name in self.source_files(source)}
        # Any JSON layout will do: compact, keys in reverse order.
        (source / "checksums.json").write_text(json.dumps({"files": dict(reversed(digests.items())), "algorithm": "sha256"}))
        return len(digests) + 1

    def test_packages_written_by_other_tools_verify(self):
        source = self.make_source()
        count = self.write_checksums(source)
        names = self.source_files(source)

        def gnu(fmt):
            return lambda out: tool("tar", "--format=" + fmt, "--no-recursion", "-czf", str(out), *names, cwd=source)

        def bsd(fmt):
            return lambda out: tool("bsdtar", "--format", fmt, "-n", "-czf", str(out), *names, cwd=source)

        def python(fmt):
            def write(out):
                with tarfile.open(out, "w:gz", format=fmt) as tar:
                    for name in names:
                        tar.add(source / name, arcname=name, recursive=False)
            return write

        writers = [("GNU tar, gnu format", gnu("gnu")), ("GNU tar, pax format", gnu("posix")),
                   ("bsdtar, pax format", bsd("pax")), ("bsdtar, restricted pax format", bsd("paxr")), ("bsdtar, gnutar format", bsd("gnutar")),
                   ("tarfile, pax format", python(tarfile.PAX_FORMAT)), ("tarfile, gnu format", python(tarfile.GNU_FORMAT))]
        for what, write in writers:
            with self.subTest(what):
                package = self.dir / (what.replace(" ", "_").replace(",", "") + ".zpa")
                write(package)
                result = ts.run("validate", package, check=False)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, "valid package: id=com.example.notes version=1.2.0 runtime=native "
                                                "listen=port wizard=install files=%d\n" % count)

        # What the tools write by default is refused: directory entries such as "assets/",
        # and "./" in front of every name.
        for what, args in [("directory entries", ["tar", "-czf", "{out}", *sorted(os.listdir(source))]),
                           ("./ names", ["bsdtar", "-czf", "{out}", "."])]:
            with self.subTest(what):
                package = self.dir / "refused.zpa"
                tool(*[a.replace("{out}", str(package)) for a in args], cwd=source)
                result = ts.run("validate", package, check=False)
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stderr, r"^zpapack: package path (must be a clean relative path|must stay inside the package)\n$")

        # A content change that the checksum list does not know about is caught.
        (source / "bin/app").write_text("#!/bin/sh\necho changed\n")
        package = self.dir / "changed.zpa"
        gnu("gnu")(package)
        self.assertEqual(ts.run("validate", package, check=False).stderr, "zpapack: checksum mismatch for bin/app\n")


if __name__ == "__main__":
    ts.main()

#!/usr/bin/env python3
"""The Debian package: CPack makes zpapack_<version>_<arch>.deb of the build;
its control fields name the version the binary prints and a dependency on the
package of every shared library the binary links; it holds the stripped
binary, the manual pages, the changelog, the copyright file, the three
completions and the schemas under /usr and nothing else; the unpacked binary
builds and verifies an example; the changelog's latest entry is this version,
the copyright file names every linked library's package, and lintian finds
nothing to report.

Arguments: <zpapack binary> <cpack> <build directory>."""
import gzip
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

import tool_support as ts

CPACK, BUILD_DIR = None, None


def output(*args):
    return subprocess.run(list(map(str, args)), capture_output=True, text=True, check=True, timeout=300).stdout


def owner(library):
    """The Debian package that ships a library file, looked up as dpkg knows it
    (with /usr merged, a file may be listed under /lib or under /usr/lib)."""
    for path in (library, re.sub(r"^/usr/", "/", library), "/usr" + library):
        found = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    raise AssertionError("no package ships " + library)


def linked_packages(binary):
    """The packages of the shared libraries the binary names as NEEDED."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", output("readelf", "-d", binary))
    paths = dict(re.findall(r"^\s*(\S+) => (\S+)", output("ldd", binary), re.M))
    return {owner(paths[name]) for name in needed}


def sanitized(binary):
    """Whether the binary is a build with sanitizers (make test packages the
    ASan build too): its runtimes are no part of a release package."""
    return any(p.startswith(("libasan", "libubsan", "libtsan")) for p in linked_packages(binary))


class DebianPackage(ts.TempDirTest):
    @classmethod
    def setUpClass(cls):
        # One package for every test: CPack takes a while.
        cls.out = pathlib.Path(tempfile.mkdtemp(prefix="zpa-deb-", dir="/tmp"))
        cls.addClassCleanup(shutil.rmtree, cls.out, True)
        cls.version = ts.run("--version").stdout.split()[1]
        cls.arch = output("dpkg", "--print-architecture").strip()
        output(CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", cls.out)
        cls.deb = cls.out / ("zpapack_%s_%s.deb" % (cls.version, cls.arch))

    def setUp(self):
        super().setUp()
        self.assertTrue(self.deb.is_file(), sorted(os.listdir(self.out)))

    def field(self, name):
        return output("dpkg-deb", "-f", self.deb, name).strip()

    def test_control_fields(self):
        self.assertEqual([self.field(f) for f in ("Package", "Version", "Architecture")],
                         ["zpapack", self.version, self.arch])
        self.assertRegex(self.field("Maintainer"), r"^.+ <.+@.+>$")
        self.assertNotEqual(self.field("Description"), "")
        depends = {re.match(r"[\w.+-]+", d.strip()).group(0) for d in self.field("Depends").split(",")}
        linked = linked_packages(ts.ZPAPACK)
        self.assertLessEqual({"libc6", "libssl3", "zlib1g"}, linked)
        self.assertEqual(linked - depends, set(), self.field("Depends"))

    def test_contents_and_the_unpacked_binary(self):
        root = self.dir / "root"
        output("dpkg-deb", "-x", self.deb, root)
        files = sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())
        schemas = sorted("usr/share/zpapack/schemas/" + p.name for p in (ts.REPO / "schemas").glob("*.json"))
        self.assertEqual(files, sorted([
            "usr/bin/zpapack",
            "usr/share/man/man1/zpapack.1.gz",
            "usr/share/doc/zpapack/changelog.gz",
            "usr/share/doc/zpapack/copyright",
            "usr/share/man/man5/zpapack-manifest.5.gz",
            "usr/share/man/man5/zpapack-store.5.gz",
            "usr/share/bash-completion/completions/zpapack",
            "usr/share/zsh/vendor-completions/_zpapack",
            "usr/share/fish/vendor_completions.d/zpapack.fish",
        ] + schemas))
        binary = root / "usr/bin/zpapack"
        sections = output("readelf", "-S", "-W", binary)
        self.assertNotIn(".debug_info", sections)
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".comment", sections)

        run = lambda *args: subprocess.run([str(binary), *map(str, args)], capture_output=True, text=True,
                                           timeout=120)
        self.assertEqual(run("--version").stdout, "zpapack %s\n" % self.version)
        example = ts.EXAMPLES[0]
        package = self.dir / "app.zpa"
        built = run("build", example, "--output", package)
        self.assertEqual(built.returncode, 0, built.stderr)
        verified = run("validate", package)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertTrue(verified.stdout.startswith("valid package: id="), verified.stdout)

    def test_doc_files(self):
        root = self.dir / "root"
        output("dpkg-deb", "-x", self.deb, root)
        doc = root / "usr/share/doc/zpapack"
        # gzip -9n: no file name and no time in the header, so the bytes follow the text alone.
        for path in (doc / "changelog.gz", root / "usr/share/man/man1/zpapack.1.gz"):
            with self.subTest(path.name):
                header = path.read_bytes()[:10]
                self.assertEqual((header[:3], header[3] & 0x08, header[4:8], header[8]),
                                 (b"\x1f\x8b\x08", 0, b"\0\0\0\0", 2), header)
        changelog = self.dir / "changelog"
        changelog.write_bytes(gzip.decompress((doc / "changelog.gz").read_bytes()))
        latest = [output("dpkg-parsechangelog", "-l", changelog, "-S", f).strip() for f in ("Version", "Maintainer")]
        self.assertEqual(latest, [self.version, self.field("Maintainer")])
        copyright = (doc / "copyright").read_text()
        if sanitized(ts.ZPAPACK):
            return
        for package in sorted(linked_packages(ts.ZPAPACK)):
            self.assertIn("(%s)" % package, copyright)

    def test_lintian(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed (scripts/install-deps installs it)")
        if sanitized(ts.ZPAPACK):
            self.skipTest("a sanitizer build: lintian checks the package of the normal build")
        checked = subprocess.run(["lintian", "--pedantic", "--display-info", "--tag-display-limit", "0",
                                  "--fail-on", "error,warning", str(self.deb)],
                                 capture_output=True, text=True, timeout=600)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        # What is left are spellings lintian reads into the machine code and
        # the merged string constants of the binary ("optio", "nam"): no text
        # the tool prints. Everything else, hardening included, must be absent.
        tags = re.findall(r"^\w: zpapack[^:]*: (\S+)", checked.stdout, re.M)
        self.assertEqual(set(tags) - {"spelling-error-in-binary"}, set(), checked.stdout)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    CPACK, BUILD_DIR = sys.argv.pop(2), sys.argv.pop(2)
    ts.main()

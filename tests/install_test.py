#!/usr/bin/env python3
"""The installed tree: `cmake --install` with a prefix and DESTDIR puts the
binary, the manual pages (gzipped), the changelog and the copyright file, the
completions and the schemas in place, each where its reader looks; the installed binary runs the examples; the manual
page and the completion know every option that the binary declares and the
version it prints; the pages of the manifest and of a store render without
a warning, name that version and are linked from zpapack(1); the schema
check of the README works on the installed schemas.

Arguments: <zpapack binary> <cmake> <build directory>."""
import gzip
import json
import os
import re
import shutil
import subprocess
import sys

import tool_support as ts

CMAKE, BUILD_DIR = None, None
# The section-5 pages: the files the tool reads and writes.
FORMAT_PAGES = ["zpapack-manifest.5", "zpapack-store.5"]
COMMANDS = ["init", "validate", "build", "store", "catalog", "key", "sign", "verify"]
CATALOG_VERBS = ["check", "list", "rebuild", "prune", "remove", "sign", "trust", "distrust", "pin", "keys", "page", "add"]
# The command words that take options: each command, and catalog with each verb.
OPTION_SETS = ([[c] for c in COMMANDS if c not in ("catalog", "key")] + [["catalog", v] for v in CATALOG_VERBS]
               + [["key", "generate"]])


def options_of(words):
    """The options and help texts from the binary's own listing of a command."""
    listing = ts.run(*words, "-h", check=False).stderr
    options = re.findall(r"^  -(\S+)(?: \w+)?\n    \t(.*)\n", listing, re.M)
    assert words == ["validate"] or options, listing
    return options


def install(stage, prefix):
    """Installs the build into stage/prefix as DESTDIR does; returns that root."""
    env = dict(os.environ, DESTDIR=str(stage))
    subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], env=env, check=True,
                   capture_output=True, timeout=120)
    return stage / prefix.lstrip("/")


def readme_block(marker):
    """The fenced code block of README.md that contains `marker`."""
    text = (ts.REPO / "README.md").read_text()
    blocks = re.findall(r"^```\w*\n(.*?)^```$", text, re.M | re.S)
    found = [block for block in blocks if marker in block]
    assert len(found) == 1, marker
    return found[0]


class Installed(ts.TempDirTest):
    def setUp(self):
        super().setUp()
        self.root = install(self.dir / "stage", "/opt/zpa")
        self.binary = self.root / "bin/zpapack"
        self.page = self.root / "share/man/man1/zpapack.1.gz"
        self.page_text = gzip.decompress(self.page.read_bytes()).decode()
        self.format_pages = [self.root / "share/man/man5" / (name + ".gz") for name in FORMAT_PAGES]
        self.completion = self.root / "share/bash-completion/completions/zpapack"

    def test_files_in_place_and_the_binary_runs_the_examples(self):
        share = self.root / "share"
        schemas = sorted(p.name for p in (ts.REPO / "schemas").glob("*.schema.json"))
        for path in ([self.binary, self.page, self.completion, share / "zsh/site-functions/_zpapack",
                      share / "doc/zpapack/changelog.gz", share / "doc/zpapack/copyright",
                      share / "fish/vendor_completions.d/zpapack.fish"] + self.format_pages
                     + [share / "zpapack/schemas" / n for n in schemas]):
            self.assertTrue(path.is_file(), path)
        self.assertIn("store-trust-policy.schema.json", schemas)
        self.assertIn("store-snapshot.schema.json", schemas)
        self.assertTrue(os.access(self.binary, os.X_OK))
        for example in ts.EXAMPLES:
            with self.subTest(example.name):
                run = lambda *args: subprocess.run([str(self.binary), *map(str, args)], capture_output=True,
                                                   text=True, timeout=120)
                source = run("validate", example)
                self.assertEqual(source.returncode, 0, source.stderr)
                package = self.dir / (example.name + ".zpa")
                self.assertEqual(run("build", example, "--output", package).returncode, 0)
                verified = run("validate", package)
                self.assertEqual(verified.returncode, 0, verified.stderr)
                self.assertEqual(verified.stdout.split()[2:-1], source.stdout.split()[2:-1])
                self.assertEqual(run("store", package, "--store-dir", self.dir / "site").returncode, 0)

    def test_manual_page(self):
        checked = subprocess.run(["groff", "-man", "-ww", "-z"], input=self.page_text, capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stderr), (0, ""))
        text = subprocess.run(["groff", "-man", "-Tutf8", "-P", "-cbou", "-rLL=200n"], input=self.page_text,
                              capture_output=True, text=True, check=True).stdout
        text = re.sub(r"[\u2010\u2212]", "-", text)
        usage = ts.run("help", check=False).stderr.splitlines()[1:]
        self.assertEqual(len(usage), len(COMMANDS))
        for line in usage:
            synopsis = re.sub(r"[<>]", "", line.strip())
            self.assertIn(synopsis, text)
        for words in OPTION_SETS:
            for name, help_text in options_of(words):
                self.assertRegex(text, r"--%s( \w+)?\n +%s\n" % (re.escape(name), re.escape(help_text)),
                                 "%s --%s" % (" ".join(words), name))

    def test_format_pages(self):
        version = subprocess.run([str(self.binary), "--version"], capture_output=True, text=True,
                                 check=True).stdout.split()[1]
        see_also = re.search(r"^\.SH SEE ALSO\n(.*)", self.page_text, re.M | re.S).group(1)
        for page in self.format_pages:
            with self.subTest(page.name):
                name = page.name.removesuffix(".5.gz")
                self.assertIn(".BR %s (5)" % name.replace("-", "\\-"), see_also)
                source = gzip.decompress(page.read_bytes()).decode()
                self.assertIn('.TH %s 5 ' % name.upper().replace("-", "\\-"), source)
                self.assertIn('"zpapack %s"' % version, source)
                self.assertNotIn("@", source)
                # groff's warnings, as for zpapack(1), and then man(1)'s own rendering.
                checked = subprocess.run(["groff", "-man", "-ww", "-z"], input=source, capture_output=True, text=True)
                self.assertEqual((checked.returncode, checked.stderr), (0, ""))
                env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_DISABLE_SECCOMP="1")
                shown = subprocess.run(["man", "--warnings=w", "-l", str(page)], capture_output=True, text=True,
                                       env=env, timeout=60)
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                self.assertIn("%s(5)" % name.upper(), shown.stdout)
                self.assertIn("zpapack(1)", shown.stdout)

    def test_completion_offers_every_option(self):
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _zpapack; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')

        def complete(*words):
            result = subprocess.run(["bash", "-c", script, "bash", str(self.completion), *words],
                                    capture_output=True, text=True, cwd=self.dir, check=True)
            return sorted(filter(None, result.stdout.split("\n")))

        self.assertEqual(complete("zpapack", ""), sorted(COMMANDS + ["help", "version"]))
        for words in OPTION_SETS:
            self.assertEqual(complete("zpapack", *words, "--"), sorted("--" + n for n, _ in options_of(words)),
                             words)
        self.assertEqual(complete("zpapack", "init", "x", "--runtime", ""), ["docker", "native"])
        (self.dir / "pkg.zpa").write_bytes(b"")
        (self.dir / "notes.txt").write_bytes(b"")
        self.assertEqual(complete("zpapack", "store", "p"), ["pkg.zpa"])
        self.assertEqual(complete("zpapack", "build", ""), ["stage"])
        self.assertEqual(complete("zpapack", "catalog", ""), sorted(CATALOG_VERBS))
        (self.dir / "site").mkdir()
        (self.dir / "site/index.json").write_text(
            '{\n  "apps": [\n    {\n      "packageId": "demo.app",\n    },\n'
            '    {\n      "packageId": "other.app",\n      "name": "x"\n    }\n  ]\n}\n')
        self.assertEqual(complete("zpapack", "catalog", "remove", "--store-dir", "site", ""),
                         ["demo.app", "other.app"])
        self.assertEqual(complete("zpapack", "catalog", "remove", "--store-dir=site", "o"), ["other.app"])

    def test_version_in_binary_and_manual_page(self):
        version = subprocess.run([str(self.binary), "--version"], capture_output=True, text=True, check=True)
        self.assertRegex(version.stdout, r"^zpapack \d+\.\d+\.\d+\n$")
        number = version.stdout.split()[1]
        self.assertIn('.TH ZPAPACK 1 2026-12-16 "zpapack %s"' % number, self.page_text)
        self.assertIn("this page belongs to version %s." % number, self.page_text)
        self.assertNotIn("@", self.page_text)

    def test_shells_find_their_completions(self):
        # zsh: the directory follows the prefix, and each is on zsh's own path.
        fpath = subprocess.run(["zsh", "-f", "-c", "print -l $fpath"], capture_output=True, text=True,
                               check=True).stdout.split()
        usr = install(self.dir / "usr-stage", "/usr")
        self.assertTrue((usr / "share/zsh/vendor-completions/_zpapack").is_file())
        self.assertIn("/usr/share/zsh/vendor-completions", fpath)
        self.assertIn("/usr/local/share/zsh/site-functions", fpath)
        # fish loads it from the data directory without being told the file,
        # once the command is on the PATH.
        env = dict(os.environ, XDG_DATA_DIRS=str(self.root / "share"), HOME=str(self.dir),
                   PATH="%s:%s" % (self.binary.parent, os.environ["PATH"]),
                   XDG_CONFIG_HOME=str(self.dir / "config"), XDG_DATA_HOME=str(self.dir / "data"))
        offered = subprocess.run(["fish", "-c", "complete -C 'zpapack st'"], env=env, cwd=self.dir,
                                 capture_output=True, text=True, check=True).stdout
        self.assertEqual([line.split("\t")[0] for line in offered.splitlines()], ["store"])

    def test_readme_schema_check_on_the_installed_schemas(self):
        script = readme_block("SCHEMAS = pathlib.Path(")
        script = re.sub(r"^SCHEMAS = .*$", "SCHEMAS = pathlib.Path(%r)" % str(self.root / "share/zpapack/schemas"),
                        script, count=1, flags=re.M)
        check = self.dir / "zpa-schema-check"
        check.write_text(script)
        store = self.dir / "site"
        for example in ts.EXAMPLES:
            package = self.dir / (example.name + ".zpa")
            subprocess.run([str(self.binary), "build", example, "--output", package], check=True, capture_output=True)
            subprocess.run([str(self.binary), "store", package, "--store-dir", store], check=True, capture_output=True)
        manifest = json.loads((ts.EXAMPLES[0] / "manifest.json").read_text())
        bad = self.dir / "bad.json"
        bad.write_text(json.dumps(manifest).replace('"schema": 1,', '"schema": 1.0,'))
        # Debian's python3, and another python3 on the PATH when there is one (a
        # later jsonschema takes the other branch of the script).
        interpreters = {os.path.realpath(sys.executable)}
        if shutil.which("python3"):
            interpreters.add(os.path.realpath(shutil.which("python3")))
        for python in sorted(interpreters):
            with self.subTest(python=python):
                run = lambda *args: subprocess.run([python, str(check), *map(str, args)], capture_output=True,
                                                   text=True, timeout=120)
                good = run("manifest", *(e / "manifest.json" for e in ts.EXAMPLES))
                self.assertEqual((good.returncode, good.stdout, good.stderr), (0, "", ""))
                # The index refers to the detail schema, which refers to the manifest schema.
                good = run("store-index", store / "index.json")
                self.assertEqual((good.returncode, good.stdout, good.stderr), (0, "", ""))
                refused = run("manifest", bad)
                self.assertEqual(refused.returncode, 1)
                self.assertIn("bad.json: schema: Decimal('1.0') is not of type 'integer'", refused.stdout)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    CMAKE, BUILD_DIR = sys.argv.pop(2), sys.argv.pop(2)
    ts.main()

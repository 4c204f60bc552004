#!/usr/bin/env python3
"""The installed tree: `cmake --install` with a prefix and DESTDIR puts the
binary, the manual page and the bash completion in place; the installed
binary runs the examples; the manual page and the completion know every
option that the binary declares.

Arguments: <zpapack binary> <cmake> <build directory>."""
import os
import re
import subprocess
import sys

import tool_support as ts

CMAKE, BUILD_DIR = None, None
COMMANDS = ["init", "validate", "build", "store", "catalog"]
CATALOG_VERBS = ["check", "list", "rebuild", "prune", "remove"]
# The command words that take options: each command, and catalog with each verb.
OPTION_SETS = [[c] for c in COMMANDS if c != "catalog"] + [["catalog", v] for v in CATALOG_VERBS]


def options_of(words):
    """The options and help texts from the binary's own listing of a command."""
    listing = ts.run(*words, "-h", check=False).stderr
    options = re.findall(r"^  -(\S+)(?: \w+)?\n    \t(.*)\n", listing, re.M)
    assert words == ["validate"] or options, listing
    return options


class Installed(ts.TempDirTest):
    def setUp(self):
        super().setUp()
        stage = self.dir / "stage"
        env = dict(os.environ, DESTDIR=str(stage))
        subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", "/opt/zpa"], env=env, check=True,
                       capture_output=True, timeout=120)
        self.root = stage / "opt/zpa"
        self.binary = self.root / "bin/zpapack"
        self.page = self.root / "share/man/man1/zpapack.1"
        self.completion = self.root / "share/bash-completion/completions/zpapack"

    def test_files_in_place_and_the_binary_runs_the_examples(self):
        for path in (self.binary, self.page, self.completion):
            self.assertTrue(path.is_file(), path)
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
        checked = subprocess.run(["groff", "-man", "-ww", "-z", str(self.page)], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stderr), (0, ""))
        text = subprocess.run(["groff", "-man", "-Tutf8", "-P", "-cbou", "-rLL=200n", str(self.page)],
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

    def test_completion_offers_every_option(self):
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _zpapack; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')

        def complete(*words):
            result = subprocess.run(["bash", "-c", script, "bash", str(self.completion), *words],
                                    capture_output=True, text=True, cwd=self.dir, check=True)
            return sorted(filter(None, result.stdout.split("\n")))

        self.assertEqual(complete("zpapack", ""), sorted(COMMANDS + ["help"]))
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


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    CMAKE, BUILD_DIR = sys.argv.pop(2), sys.argv.pop(2)
    ts.main()

#!/usr/bin/env python3
"""Publishing a store as the README shows: a built package is private (0600)
while everything in a store directory is readable by all (0644), and the
README's rsync steps, run under the store's lock, bring the packages and icons
over first, then the detail files, then index.json, the page and the trust
files last, so that no step leaves an index naming a missing file nor a
snapshot listing one."""
import filecmp
import re
import subprocess

import tool_support as ts


def readme_rsync_steps():
    text = (ts.REPO / "README.md").read_text()
    block = next(b for b in re.findall(r"^```sh\n(.*?)^```$", text, re.M | re.S) if "rsync -a" in b)
    assert "flock site sh -c '" in block, block
    return [line.strip() for line in block.splitlines()
            if line.strip().startswith(("rsync ", "if [ "))]


def files(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())


class Publishing(ts.TempDirTest):
    def test_modes_and_the_order_of_the_copy(self):
        site = self.dir / "site"
        ts.run("key", "generate", self.dir / "author", "--unencrypted")
        ts.run("key", "generate", self.dir / "operator", "--unencrypted")
        site.mkdir()
        ts.run("catalog", "trust", self.dir / "author.pub", "--ids", "com.example.*", "--store-dir", site)
        for example in ts.EXAMPLES:
            package = self.dir / (example.name + ".zpa")
            ts.run("build", example, "--output", package)
            self.assertEqual(package.stat().st_mode & 0o777, 0o600, package)
            ts.run("sign", package, "--key", self.dir / "author.key")
            ts.run("store", package, "--store-dir", site)
        ts.run("catalog", "page", "--store-dir", site)
        ts.run("catalog", "sign", "--key", self.dir / "operator.key", "--store-dir", site)
        for path in site.rglob("*"):
            if path.is_file():
                self.assertEqual(path.stat().st_mode & 0o777, 0o644, path)

        steps = readme_rsync_steps()
        served = self.dir / "served"
        served.mkdir()
        everything = files(site)
        trust = [f for f in everything if f.startswith("trust/")]
        copies = [f for f in everything if "/" in f and f not in trust]
        details = [f for f in everything if f.endswith(".json") and "/" not in f and f != "index.json"]
        expected = [
            copies,
            sorted(copies + details),
            sorted(copies + details + ["index.json"]),
            sorted(copies + details + ["index.json", "index.html"]),
            everything,
        ]
        self.assertEqual(len(steps), len(expected), steps)
        for step, want in zip(steps, expected):
            command = step.replace("web:/srv/store/", str(served) + "/")
            subprocess.run(command, shell=True, cwd=self.dir, check=True, timeout=60)
            self.assertEqual(files(served), want, step)
        match, mismatch, errors = filecmp.cmpfiles(site, served, everything, shallow=False)
        self.assertEqual((mismatch, errors), ([], []))


if __name__ == "__main__":
    ts.main()

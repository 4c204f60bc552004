"""The progress line: shown on a terminal for a command that runs longer than
a second, erased before the report; never shown when standard error is not a
terminal. Commands run under a pseudo-terminal; a "long" run is made by
stopping the process for a while once it has opened the file it works on."""
import os
import pty
import signal
import subprocess
import time
import unittest

import tool_support as ts


def stop_once_open(pid, path, pause=1.3):
    """Waits until process `pid` holds `path` open, stops it for `pause`
    seconds and lets it go on. Returns False when the process ended first."""
    target = os.path.realpath(path)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            fds = os.listdir("/proc/%d/fd" % pid)
            held = any(os.readlink("/proc/%d/fd/%s" % (pid, fd)) == target for fd in fds)
        except OSError:
            held = False
        if held:
            os.kill(pid, signal.SIGSTOP)
            time.sleep(pause)
            os.kill(pid, signal.SIGCONT)
            return True
        # A process that has ended stays a zombie until its parent waits.
        try:
            with open("/proc/%d/stat" % pid) as stat:
                if stat.read().rsplit(")", 1)[-1].split()[0] == "Z":
                    return False
        except OSError:
            return False
    raise AssertionError("process never opened " + path)


def on_terminal(args, cwd, watch=None):
    """Runs zpapack with standard output and error on a pseudo-terminal.
    Returns (exit status, everything written, whether the stop happened)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        # The line depends on the terminal alone, not on TERM.
        os.environ["TERM"] = "dumb"
        os.execv(ts.ZPAPACK, [ts.ZPAPACK, *map(str, args)])
    stopped = stop_once_open(pid, watch) if watch else False
    out = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), out.decode("utf-8", "replace"), stopped


class ProgressTest(ts.TempDirTest):
    def setUp(self):
        super().setUp()
        src = self.dir / "app"
        ts.run("init", src, "--id", "com.example.big", "--name", "Big")
        (src / "assets/icon.png").write_bytes(b"icon")
        (src / "bin/app").write_text("#!/bin/sh\n")
        # Random bytes do not compress: the package is as big as the data.
        (src / "data.bin").write_bytes(os.urandom(24 << 20))
        self.src = src
        self.data = src / "data.bin"
        self.pkg = self.dir / "big.zpa"

    def long_run(self, args, watch):
        for _ in range(5):
            status, out, stopped = on_terminal(args, self.dir, watch)
            if stopped:
                return status, out
        self.skipTest("the command always ended before it could be stopped")

    def test_long_commands_show_progress_and_erase_it(self):
        cases = [
            ("building", ["build", self.src, "--output", self.pkg, "--force"], self.data, "built "),
            ("verifying", ["validate", self.pkg], self.pkg, "valid package: "),
            ("importing", ["store", self.pkg, "--store-dir", self.dir / "store", "--force"], self.pkg,
             "listed "),
        ]
        for label, args, watch, report in cases:
            with self.subTest(label):
                status, out = self.long_run(args, watch)
                self.assertEqual(status, 0, out)
                self.assertIn("\r\x1b[K" + label + " ", out)
                self.assertRegex(out, r"of \d+\.\d MiB \(\d+%\), [\d.]+ [KMG]?i?B/s")
                # The last thing on the line before the report is the erase.
                self.assertIn("\r\x1b[K" + report, out)
                self.assertEqual(out.count(label), out.count("\r\x1b[K" + label))

    def test_quick_commands_and_pipes_show_nothing(self):
        ts.run("build", self.src, "--output", self.pkg, "--force")
        status, out, _ = on_terminal(["validate", self.src], self.dir)
        self.assertEqual(status, 0, out)
        self.assertNotIn("\x1b", out)

        # Standard error a pipe: no progress even for a long run.
        proc = subprocess.Popen([ts.ZPAPACK, "validate", self.pkg], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        stop_once_open(proc.pid, self.pkg)
        out, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(err, "")
        self.assertTrue(out.startswith("valid package: "), out)


if __name__ == "__main__":
    ts.main()

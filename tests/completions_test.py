#!/usr/bin/env python3
"""The bash, zsh and fish completions offer the same: the commands (those the
binary's usage listing names, and its catalog verbs likewise), each
command's options (those the binary lists), the values of --runtime and
--listen, directories, .zpa files where a package goes, and the package ids of
a store for `catalog remove`. Each shell runs its own completion system: bash
calls the completion function with the words of the line as bash splits them,
zsh runs in a pseudo-terminal driven by zpty with compadd wrapped to print its
matches, fish answers `complete -C`."""
import json
import os
import re
import shutil
import subprocess
import tempfile

import tool_support as ts

COMPLETIONS = ts.REPO / "completions"

# zsh: an interactive zsh under zpty, whose .zshrc loads the completion
# system and binds Tab to a completion widget that wraps compadd to print each
# match. The output is polled until a marker shows up: the line editor is
# ready, or one completion is over.
ZSH_HARNESS = r"""
zmodload zsh/zpty
compdir=$1 home=$2; shift 2
cat > $home/.zshrc <<RC
PS1= PS2= RPS1=
fpath=(${(q)compdir} \$fpath)
autoload -Uz compinit
compinit -u -D  # no dump file
_capture() {
  compadd() {
    local -a hits
    builtin compadd -O hits "\$@"
    (( \$#hits )) && print -rl -- "<hit>"\${^hits}
    builtin compadd "\$@"
  }
  _main_complete
  unfunction compadd
  print -r -- "<end>"
}
zle -C capture complete-word _capture
bindkey "^I" capture
bindkey "^U" kill-whole-line
zle-line-init() { print -rn -- "<ready>" }
zle -N zle-line-init
RC
zpty z "ZDOTDIR=${(q)home} zsh -d -i"
# await <text>: reads the shell's output into $out until it holds the text.
await() {
  local chunk deadline=$(( SECONDS + 60 ))
  out=
  while (( SECONDS < deadline )); do
    if zpty -r -t z chunk; then
      out+=$chunk
      [[ $out == *$1* ]] && return 0
    else
      sleep 0.02
    fi
  done
  print -u2 -r -- "no $1 in: ${(q+)out}"
  return 1
}
await "<ready>" || exit 1
for line in "$@"; do
  zpty -w -n z "$line"$'\t'
  await "<end>" || exit 1
  print -r -- "<line>"
  print -r -- ${(F)${(M)${(f)out//<hit>/$'\n'<hit>}:#<hit>*}}
  zpty -w -n z $'\C-u'
done
zpty -d z
"""

COMMANDS = ["build", "catalog", "help", "init", "key", "sign", "store", "validate", "verify", "version"]
VERBS = ["add", "check", "distrust", "keys", "list", "page", "pin", "prune", "rebuild", "remove", "sign", "trust"]
LISTED = ["com.example.clock", "com.example.notes"]


def listed(*words):
    """The words that follow `zpapack <words>` on the lines of the binary's
    usage listing: the commands, or a command's verbs."""
    lines = ts.run(*words, "help", check=False).stderr.splitlines()[1:]
    return sorted({line.split()[1 + len(words)] for line in lines})


def options_of(command):
    """The options of a command as its own listing names them."""
    listing = ts.run(*command.split(), "-h", check=False).stderr
    return ["--" + name for name in re.findall(r"^  -(\S+)", listing, re.M)]


def cases():
    """(command line, what every shell offers), the candidates sorted."""
    table = [
        ("zpapack ", COMMANDS),
        ("zpapack v", ["validate", "verify", "version"]),
        ("zpapack key ", ["generate"]),
        ("zpapack sign ", ["B.ZPA", "a.zpa", "pkgdir", "site"]),
        ("zpapack verify x.zpa --key ", ["B.ZPA", "a.zpa", "notes.txt", "pkgdir", "site"]),
        ("zpapack init x --runtime ", ["docker", "native"]),
        ("zpapack init x --listen=", ["port", "socket"]),
        ("zpapack init x --id ", []),
        ("zpapack init ", ["pkgdir", "site"]),
        ("zpapack build --force ", ["pkgdir", "site"]),
        ("zpapack build --output ", ["B.ZPA", "a.zpa", "pkgdir", "site"]),
        ("zpapack store ", ["B.ZPA", "a.zpa", "pkgdir", "site"]),
        ("zpapack store --store-dir s", ["site"]),
        ("zpapack validate ", ["B.ZPA", "a.zpa", "pkgdir", "site"]),
        ("zpapack validate p", ["pkgdir"]),
        ("zpapack catalog ", VERBS),
        ("zpapack catalog check --", ["--deep", "--key", "--min-version", "--quick", "--store-dir", "--timeout",
                                       "--url"]),
        ("zpapack catalog check --store-dir site --key ", ["B.ZPA", "a.zpa", "notes.txt", "pkgdir", "site"]),
        ("zpapack catalog sign --", ["--expires", "--key", "--passphrase-file", "--store-dir"]),
        ("zpapack catalog sign --key ", ["B.ZPA", "a.zpa", "notes.txt", "pkgdir", "site"]),
        ("zpapack catalog sign --expires ", []),
        ("zpapack catalog sign --store-dir ", ["pkgdir", "site"]),
        ("zpapack catalog list --", ["--store-dir"]),
        ("zpapack catalog rebuild --", ["--store-dir"]),
        ("zpapack catalog prune --", ["--dry-run", "--store-dir"]),
        ("zpapack catalog prune --store-dir ", ["pkgdir", "site"]),
        ("zpapack catalog remove --store-dir site ", LISTED),
        ("zpapack catalog remove --store-dir=site com.example.n", ["com.example.notes"]),
        ("zpapack catalog remove --store-dir pkgdir ", []),
        ("zpapack catalog trust --", ["--ids", "--store-dir"]),
        ("zpapack catalog pin --", ["--key", "--store-dir"]),
        ("zpapack catalog pin --store-dir site ", LISTED),
        ("zpapack catalog keys --", ["--store-dir"]),
        ("zpapack catalog page --", ["--store-dir"]),
        ("zpapack catalog add --", ["--force", "--store-dir"]),
        ("zpapack catalog add a.zpa ", ["B.ZPA", "a.zpa", "pkgdir", "site"]),
        ("zpapack catalog add --store-dir site a.zpa ", ["B.ZPA", "a.zpa", "pkgdir", "site"]),
        ("zpapack catalog add --store-dir ", ["pkgdir", "site"]),
        # An index.json that is a FIFO is not read: nothing waits for a writer.
        ("zpapack catalog remove --store-dir site/fifo ", []),
    ]
    table += [("zpapack %s --" % command, sorted(options_of(command))) for command in ("init", "build", "store", "key generate", "sign", "verify")]
    return table


class Completions(ts.TempDirTest):
    def setUp(self):
        super().setUp()
        (self.dir / "pkgdir").mkdir()
        (self.dir / "site").mkdir()
        for name in ("a.zpa", "B.ZPA", "notes.txt"):
            (self.dir / name).write_bytes(b"")
        # The index as the tool writes it: one member per line.
        rows = [{"schema": 1, "id": "zorva." + i, "packageId": i, "name": "N", "version": "1.0.0"} for i in LISTED]
        (self.dir / "site/index.json").write_text(json.dumps({"schema": 1, "apps": rows}, indent=2) + "\n")
        (self.dir / "site/fifo").mkdir()
        os.mkfifo(self.dir / "site/fifo/index.json")

    def test_the_words_completed_are_the_listed_ones(self):
        self.assertEqual(listed(), sorted(set(COMMANDS) - {"help", "version"}))
        self.assertEqual(listed("catalog"), VERBS)

    def check(self, shell, offered):
        for (line, expected), got in zip(cases(), offered):
            with self.subTest(shell=shell, line=line):
                self.assertEqual(got, sorted(expected))

    def test_bash(self):
        # The words as bash hands them over: "=" is a word of its own (it is in
        # COMP_WORDBREAKS), and a line that ends in a space has an empty last word.
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _zpapack; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        offered = []
        for line, _ in cases():
            words = re.findall(r"=|[^\s=]+", line) + ([""] if line[-1].isspace() else [])
            result = subprocess.run(["bash", "--norc", "-c", script, "bash", str(COMPLETIONS / "zpapack"), *words],
                                    cwd=self.dir, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
            self.assertEqual(result.returncode, 0, (line, result.stderr))
            offered.append(sorted(set(filter(None, result.stdout.split("\n")))))
        self.check("bash", offered)

    def test_zsh(self):
        lines = [line for line, _ in cases()]
        home = tempfile.mkdtemp(prefix="zpa-zsh-", dir="/tmp")  # outside the directory completed
        self.addCleanup(shutil.rmtree, home, True)
        result = subprocess.run(["zsh", "-f", "-c", ZSH_HARNESS, "zsh", str(COMPLETIONS), home, *lines],
                                cwd=self.dir, capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr)
        blocks = result.stdout.replace("\r", "").split("<line>\n")[1:]
        self.assertEqual(len(blocks), len(lines), result.stdout)
        offered = [sorted({hit[len("<hit>"):] for hit in block.splitlines() if hit.startswith("<hit>")})
                   for block in blocks]
        self.check("zsh", offered)

    def test_fish(self):
        offered = []
        for line, _ in cases():
            result = subprocess.run(["fish", "--no-config", "-c", 'source $argv[1]; complete -C $argv[2]',
                                     str(COMPLETIONS / "zpapack.fish"), line], cwd=self.dir, capture_output=True,
                                    text=True, timeout=60, stdin=subprocess.DEVNULL)
            self.assertEqual((result.returncode, result.stderr), (0, ""), line)
            # A candidate, then a tab and its description; directories end in "/",
            # and a value after "--option=" comes with the option in front.
            words = {re.sub(r"^--?[^=\s]*=", "", c.split("\t")[0]).rstrip("/") for c in result.stdout.splitlines()}
            offered.append(sorted(words))
        self.check("fish", offered)


if __name__ == "__main__":
    ts.main()

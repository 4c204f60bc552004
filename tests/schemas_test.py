#!/usr/bin/env python3
"""The JSON Schemas in schemas/ accept the bundled examples and everything the
tool writes, and agree with the tool on manifests, wizard forms and store
snapshots it refuses."""
import copy
import io
import json
import tarfile

import tool_support as ts

validator = ts.load_schemas()
MANIFEST = validator("manifest")
WIZARD = validator("wizard-form")
CHECKSUMS = validator("checksums")
INDEX = validator("store-index")
DETAIL = validator("store-detail")
SNAPSHOT = validator("store-snapshot")
SNAPSHOT_BIN = validator("store-snapshot-bin")


def errors(v, document):
    return ["%s: %s" % ("/".join(map(str, e.absolute_path)), e.message) for e in v.iter_errors(ts.as_read(document))]


def package_json(path, name):
    with tarfile.open(path, "r:gz") as tar:
        return json.load(tar.extractfile(name))


class ToolOutputs(ts.TempDirTest):
    def assertValid(self, v, document, what):
        self.assertEqual(errors(v, document), [], what)

    def test_examples_and_their_forms(self):
        for example in ts.EXAMPLES:
            manifest = json.loads((example / "manifest.json").read_text())
            self.assertValid(MANIFEST, manifest, example.name)
            for form in ("install", "config"):
                if form in manifest.get("wizard", {}):
                    path = example / manifest["wizard"][form]
                    self.assertValid(WIZARD, json.loads(path.read_text()), str(path))

    def test_manifests_and_forms_written_by_init(self):
        for options in ([], ["--wizard"], ["--runtime", "docker", "--listen", "port", "--port", "7863", "--wizard"],
                        ["--runtime", "docker"]):
            with self.subTest(options=options):
                target = self.dir / ("app%d" % len(options))
                ts.run("init", target, "--id", "com.example.init", "--name", "Init", *options)
                self.assertValid(MANIFEST, json.loads((target / "manifest.json").read_text()), str(options))
                if "--wizard" in options:
                    self.assertValid(WIZARD, json.loads((target / "wizard/install.json").read_text()), str(options))

    def test_packages_and_store_files(self):
        # The examples, and an init source whose packaged manifest the build re-encodes with store defaults.
        sources = list(ts.EXAMPLES)
        bare = self.dir / "bare"
        ts.run("init", bare, "--id", "com.example.bare", "--name", "Bare & <Plain>")
        (bare / "assets/icon.png").write_bytes(b"icon")
        (bare / "bin/app").write_text("#!/bin/sh\n")
        sources.append(bare)

        store = self.dir / "store"
        for source in sources:
            package = self.dir / (source.name + ".zpa")
            ts.run("build", source, "--output", package)
            self.assertValid(CHECKSUMS, package_json(package, "checksums.json"), source.name)
            self.assertValid(MANIFEST, package_json(package, "manifest.json"), source.name)
            ts.run("store", package, "--store-dir", store)

        index = json.loads((store / "index.json").read_text())
        self.assertValid(INDEX, index, "index.json")
        self.assertEqual(len(index["apps"]), len(sources))
        for row in index["apps"]:
            self.assertValid(DETAIL, json.loads((store / row["detail"]).read_text()), row["detail"])

        # A key name must not name the store's directory: the key files go beside it.
        ts.run("key", "generate", self.dir / "operator", "--unencrypted")
        ts.run("catalog", "sign", "--key", self.dir / "operator.key", "--store-dir", store)
        snapshot = json.loads((store / "trust/snapshot.json").read_text())
        self.assertValid(SNAPSHOT, snapshot, "trust/snapshot.json")
        self.assertIn("index.json", [f["path"] for f in snapshot["files"]])
        bins = sorted((store / "trust/bins").glob("*.json"))
        self.assertTrue(bins)
        for path in bins:
            self.assertValid(SNAPSHOT_BIN, json.loads(path.read_text()), path.name)


# A source the tool accepts: a native app with an install form that declares
# the fields the cases below bind.
BASE_MANIFEST = {
    "schema": 1,
    "id": "com.example.case",
    "version": "1.0.0",
    "name": "Case",
    "description": "A manifest under test.",
    "icon": "assets/icon.png",
    "runtime": "native",
    "web": {"listen": "socket"},
    "native": {"executable": "bin/app"},
    "wizard": {"install": "wizard/install.json"},
}
BASE_FORM = {"steps": [{"items": [
    {"type": "text", "field": "title", "label": "Title"},
    {"type": "number", "field": "port", "label": "Port"},
    {"type": "text", "field": "db_user", "label": "User"},
]}]}


def edit(**changes):
    """A manifest mutation: dotted key paths set to values (None deletes)."""
    def apply(manifest):
        for path, value in changes.items():
            node = manifest
            *parents, last = path.split("__")
            for key in parents:
                node = node.setdefault(key, {})
            if value is None:
                node.pop(last, None)
            else:
                node[last] = value
    return apply


DOCKER = edit(runtime="docker", native=None, docker={"compose": "compose.yml"})
PORT = edit(web={"listen": "port", "preferredPort": 8080})

# (what, mutation, accepted)
MANIFEST_CASES = [
    ("the base", edit(), True),
    ("a port app", PORT, True),
    ("schema written 1.0", edit(schema=1.0), False),
    ("a preferred port written 8080.0", edit(web={"listen": "port", "preferredPort": 8080.0}), False),
    ("a name of white space", edit(name=" \t "), False),
    ("a container app", DOCKER, True),
    ("a config form only", edit(wizard={"config": "wizard/install.json"}), True),
    ("architectures", edit(architectures=["amd64", "linux/riscv64"]), True),
    ("runtime variables and plain dollars", edit(native={"executable": "bin/app", "args": ["--port=${ZORVA_PORT}", "$HOME", "${field.title}:${field.db_user}"]}), True),
    ("bindings", lambda m: (PORT(m), edit(wizard__bindings={"preferredPort": "${field.port}", "native": {"env": {"DB_USER": "${field.db_user}", "path": "${field.title}"}}})(m)), True),
    ("working directory .", edit(native={"executable": "bin/app", "workingDir": "."}), True),
    ("an upper-case icon extension", edit(icon="assets/icon.SVG"), True),
    ("store texts with a description", edit(store={"category": "c" * 160}), True),
    ("schema 2", edit(schema=2), False),
    ("no schema", edit(schema=None), False),
    ("a two-letter id", edit(id="ab"), False),
    ("an id with a capital", edit(id="Com.example"), False),
    ("version 1.0", edit(version="1.0"), False),
    ("version v1.0.0", edit(version="v1.0.0"), False),
    ("an empty name", edit(name=""), False),
    ("a name of 81 characters", edit(name="名" * 81), False),
    ("an unknown key", edit(web__host="x"), False),
    ("runtime java", edit(runtime="java"), False),
    ("native with docker settings", edit(docker={"compose": "compose.yml"}), False),
    ("docker without settings", edit(runtime="docker", native=None), False),
    ("a port on a socket app", edit(web__preferredPort=8080), False),
    ("port 70000", edit(web={"listen": "port", "preferredPort": 70000}), False),
    ("listen tcp", edit(web={"listen": "tcp"}), False),
    ("a relative open path", edit(web__openPath="app"), False),
    ("an open path with ..", edit(web__healthPath="/a/../b"), False),
    ("an open path with a URL", edit(web__openPath="/go?to=http://x"), False),
    ("open mode popup", edit(web__openMode="popup"), False),
    ("an executable outside", edit(native={"executable": "../app"}), False),
    ("an executable ./bin/app", edit(native={"executable": "./bin/app"}), False),
    ("an absolute executable", edit(native={"executable": "/bin/app"}), False),
    ("a gif icon", edit(icon="assets/icon.gif"), False),
    ("a field reference in a path", edit(icon="assets/${field.title}.png"), False),
    ("an unsupported variable", edit(native={"executable": "bin/app", "args": ["${HOME}"]}), False),
    ("an unterminated variable", edit(native={"executable": "bin/app", "args": ["--x=${field.title"]}), False),
    ("a reserved field in an argument", edit(native={"executable": "bin/app", "args": ["${field.id}"]}), False),
    ("257 arguments", edit(native={"executable": "bin/app", "args": ["a"] * 257}), False),
    ("a field in an argument without a form", edit(wizard=None, native={"executable": "bin/app", "args": ["${field.title}"]}), False),
    ("a wizard without forms", edit(wizard={}), False),
    ("a form that is not .json", edit(wizard={"install": "wizard/install.JSON"}), False),
    ("a port binding on a socket app", edit(wizard__bindings={"preferredPort": "${field.port}"}), False),
    ("a reserved environment name", edit(wizard__bindings={"native": {"env": {"PATH": "${field.title}"}}}), False),
    ("a reserved environment prefix", edit(wizard__bindings={"native": {"env": {"ZORVA_MODE": "${field.title}"}}}), False),
    ("a binding that is not a reference", edit(wizard__bindings={"native": {"env": {"DB_USER": "db_user"}}}), False),
    ("a binding to a reserved field", edit(wizard__bindings={"native": {"env": {"DB_USER": "${field.version}"}}}), False),
    ("bindings for both runtimes", edit(wizard__bindings={"native": {}, "docker": {}}), False),
    ("docker bindings of a native app", edit(wizard__bindings={"docker": {"env": {"A": "${field.title}"}}}), False),
    ("a store category of 161 characters", edit(store={"category": "c" * 161}), False),
    ("a store without introduction or description", edit(description=None, store={"category": "c"}), False),
]

FORM_CASES = [
    ("the array form", [{"items": BASE_FORM["steps"][0]["items"]}], True),
    ("bounds without an initial value", {"steps": [{"items": BASE_FORM["steps"][0]["items"] + [{"type": "number", "field": "n", "label": "N", "min": -1, "max": 2000000000}]}]}, True),
    ("a tips item with a long label", {"steps": [{"items": BASE_FORM["steps"][0]["items"] + [{"type": "tips", "text": "t", "label": "l" * 100}]}]}, True),
    ("every input type", {"steps": [{"stepTitle": "题" * 60, "items": BASE_FORM["steps"][0]["items"] + [
        {"type": "password", "field": "pw", "label": "P", "initValue": "secret", "len": 6, "pattern": "^[a-z]+$"},
        {"type": "radio", "field": "r", "label": "R", "options": [{"value": "a"}, {"value": "b", "label": "B"}], "initValue": "a"},
        {"type": "select", "field": "s", "label": "S", "options": [{"value": "a"}]},
        {"type": "checkbox", "field": "c", "label": "C", "options": [{"value": "a"}], "initValue": []},
        {"type": "switch", "field": "w", "label": "W", "initValue": False},
        {"type": "number", "field": "n", "label": "N", "initValue": 5.0, "min": 0, "max": 10},
    ]}]}, True),
    ("no steps", [], False),
    ("17 steps", {"steps": [BASE_FORM["steps"][0]] + [{"items": [{"type": "tips", "text": "t"}]}] * 16}, False),
    ("a step without items", {"steps": BASE_FORM["steps"] + [{"items": []}]}, False),
    ("a step title of 61 characters", {"steps": [{"stepTitle": "t" * 61, "items": BASE_FORM["steps"][0]["items"]}]}, False),
    ("an unknown top-level key", dict(BASE_FORM, title="x"), False),
    ("an unknown item key", {"steps": [{"items": BASE_FORM["steps"][0]["items"] + [{"type": "tips", "text": "t", "color": "red"}]}]}, False),
]


def form_with(item):
    return {"steps": [{"items": BASE_FORM["steps"][0]["items"] + [item]}]}


FORM_CASES += [(what, form_with(item), False) for what, item in [
    ("type Text", {"type": "Text", "field": "x", "label": "X"}),
    ("a tips item with a field", {"type": "tips", "field": "x", "text": "t"}),
    ("a tips item with an initial value", {"type": "tips", "text": "t", "initValue": ""}),
    ("a tips item without text", {"type": "tips"}),
    ("a field without a label", {"type": "text", "field": "x"}),
    ("an input without a field", {"type": "text", "label": "X"}),
    ("a field name with a capital", {"type": "text", "field": "Bad", "label": "X"}),
    ("a reserved field name", {"type": "text", "field": "name", "label": "X"}),
    ("a select without options", {"type": "select", "field": "x", "label": "X"}),
    ("a text with options", {"type": "text", "field": "x", "label": "X", "options": [{"value": "a"}]}),
    ("an option without a value", {"type": "radio", "field": "x", "label": "X", "options": [{"label": "A"}]}),
    ("a pattern on a number", {"type": "number", "field": "x", "label": "X", "pattern": "^1$"}),
    ("a fractional number", {"type": "number", "field": "x", "label": "X", "initValue": 5.5}),
    ("a negative number", {"type": "number", "field": "x", "label": "X", "initValue": -1}),
    ("a number bound out of range", {"type": "number", "field": "x", "label": "X", "initValue": 1, "min": -1}),
    ("a number as a string", {"type": "number", "field": "x", "label": "X", "initValue": "5"}),
    ("a switch set to a string", {"type": "switch", "field": "x", "label": "X", "initValue": "true"}),
    ("a checkbox set to a string", {"type": "checkbox", "field": "x", "label": "X", "options": [{"value": "a"}], "initValue": "a"}),
    ("a password of 129 characters", {"type": "password", "field": "x", "label": "X", "initValue": "p" * 129}),
    ("len 0 with a value", {"type": "text", "field": "x", "label": "X", "initValue": "a", "len": 0}),
    ("a help text of 301 characters", {"type": "text", "field": "x", "label": "X", "help": "h" * 301}),
    ("min written as a fraction", {"type": "text", "field": "x", "label": "X", "min": 1.5}),
    ("max written 2.0", {"type": "text", "field": "x", "label": "X", "max": 2.0}),
]]


class AgreementWithTheTool(ts.TempDirTest):
    """Each case is judged by `zpapack validate` on a source and by the schema."""

    def source(self, name, manifest, form):
        root = self.dir / name
        for path, data in [("assets/icon.png", b"png"), ("assets/icon.SVG", b"<svg/>"), ("bin/app", b"#!/bin/sh\n"),
                           ("wizard/install.json", json.dumps(form).encode()),
                           ("compose.yml", b"services:\n  app:\n    image: example/web\n")]:
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_bytes(data)
        (root / "manifest.json").write_text(json.dumps(manifest, ensure_ascii=False))
        return root

    def check(self, v, document, source, accepted, what):
        tool = ts.run("validate", source, check=False)
        self.assertEqual(tool.returncode == 0, accepted, "%s: zpapack says %r" % (what, tool.stderr))
        self.assertEqual(not errors(v, document), accepted, "%s: %s" % (what, errors(v, document)))

    def test_manifests(self):
        for i, (what, mutate, accepted) in enumerate(MANIFEST_CASES):
            with self.subTest(what):
                manifest = copy.deepcopy(BASE_MANIFEST)
                mutate(manifest)
                self.check(MANIFEST, manifest, self.source("m%d" % i, manifest, BASE_FORM), accepted, what)

    def test_wizard_forms(self):
        for i, (what, form, accepted) in enumerate(FORM_CASES):
            with self.subTest(what):
                self.check(WIZARD, form, self.source("f%d" % i, BASE_MANIFEST, form), accepted, what)


SNAPSHOT_PATHS = [
    ("a plain path", "notes.txt", True),
    ("a hidden directory", ".well-known/security.txt", True),
    ("dots inside a name", "a..b/..c", True),
    ("a letter outside ASCII", "été.txt", True),
    ("absolute", "/etc/passwd", False),
    ("a double slash", "a//b", False),
    ("a trailing slash", "a/", False),
    ("a dot element", "./a", False),
    ("a dot-dot element", "a/../b", False),
    ("dot-dot alone", "..", False),
    ("a control character", "a\tb", False),
    ("the snapshot itself", "trust/snapshot.json", False),
    ("its signature", "trust/snapshot.json.minisig", False),
]


class SnapshotAgreement(ts.TempDirTest):
    """The snapshot schema and catalog check accept and refuse the same paths."""

    def test_paths(self):
        store = self.dir / "store"
        (store / "trust").mkdir(parents=True)
        (store / "index.json").write_text('{"schema": 1, "apps": []}\n')
        for what, path, accepted in SNAPSHOT_PATHS:
            with self.subTest(what):
                snapshot = {"schema": 2, "version": 1, "signedAt": "2026-01-01T00:00:00Z",
                            "expires": "9999-01-01T00:00:00Z", "bins": 1024,
                            "files": [{"path": path, "size": 0, "sha256": "0" * 64}]}
                (store / "trust/snapshot.json").write_text(json.dumps(snapshot))
                self.assertEqual(errors(SNAPSHOT, snapshot) == [], accepted, errors(SNAPSHOT, snapshot))
                out = ts.run("catalog", "check", "--store-dir", store, check=False).stdout
                refused = "trust/snapshot.json: files[0].path: " in out
                self.assertEqual(not refused, accepted, out)


if __name__ == "__main__":
    ts.main()

"""Shared helpers of the script tests: the binary under test, running it,
temporary directories and the JSON Schemas of schemas/."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parent.parent
EXAMPLES = sorted(p for p in (REPO / "examples").iterdir() if (p / "manifest.json").is_file())
SCHEMAS = REPO / "schemas"

# The binary under test: the first command-line argument, or ZPAPACK.
ZPAPACK = os.environ.get("ZPAPACK", "")


def main():
    """Runs the test module; the binary's path may come as the first argument."""
    global ZPAPACK
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        ZPAPACK = os.path.abspath(sys.argv.pop(1))
    if not ZPAPACK or not os.access(ZPAPACK, os.X_OK):
        sys.exit("usage: %s <zpapack binary> [unittest options]" % sys.argv[0])
    unittest.main(verbosity=2)


def run(*args, cwd=None, check=True):
    """Runs zpapack; returns the completed process (text output)."""
    proc = subprocess.run([ZPAPACK, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=120)
    if check and proc.returncode != 0:
        raise AssertionError("zpapack %s failed (%d): %s" % (" ".join(map(str, args)), proc.returncode, proc.stderr))
    return proc


class TempDirTest(unittest.TestCase):
    """A test case with a fresh directory under /tmp, removed afterwards."""

    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="zpa-script-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, self.dir, True)


def load_schemas(directory=SCHEMAS):
    """Returns a validator factory: validator(name) for <directory>/<name>.schema.json.
    References between the schema files resolve through their $id alone, as
    for a user with the installed files: no file path is involved."""
    import jsonschema

    store = {}
    for path in directory.glob("*.schema.json"):
        schema = json.loads(path.read_text())
        jsonschema.Draft202012Validator.check_schema(schema)
        store[schema["$id"]] = schema

    def validator(name):
        schema = json.loads((directory / (name + ".schema.json")).read_text())
        resolver = jsonschema.RefResolver.from_schema(schema, store=store)
        return jsonschema.Draft202012Validator(schema, resolver=resolver)

    return validator


def as_read(document):
    """The document as a validator should read it: numbers written with a
    fraction or an exponent stay decimals, so "1.0" is not the integer 1."""
    import decimal

    return json.loads(json.dumps(document, ensure_ascii=False), parse_float=decimal.Decimal)

#!/usr/bin/env python3
"""Writes N small app sources for the benchmark of importing many packages.

    gen_apps.py N DIR

DIR/app00000 ... DIR/app<N-1> each get a manifest.json with a store section
(ids com.bench.app00000 ..., versions 1.0.0 to 1.0.6), a 16x16
assets/icon.png and an executable bin/app of about 2 KB: packages of a few
kilobytes, so that what is timed is the cost of each import, not of reading
bytes. The same N always gives the same files.
"""

import json
import os
import struct
import sys
import zlib


def icon_png(seed):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    side = 16
    rows = b"".join(b"\0" + b"".join(bytes((x * 16, y * 16, seed % 256, 255)) for x in range(side))
                    for y in range(side))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def main():
    count, root = int(sys.argv[1]), sys.argv[2]
    for i in range(count):
        source = os.path.join(root, "app%05d" % i)
        os.makedirs(os.path.join(source, "assets"), exist_ok=True)
        os.makedirs(os.path.join(source, "bin"), exist_ok=True)
        manifest = {
            "schema": 1, "id": "com.bench.app%05d" % i, "version": "1.0.%d" % (i % 7),
            "name": "Bench app %d" % i, "description": "A generated app of the benchmarks.",
            "architectures": ["amd64"], "icon": "assets/icon.png", "runtime": "native",
            "web": {"listen": "port", "preferredPort": 7863, "openPath": "/", "healthPath": "/"},
            "native": {"executable": "bin/app", "workingDir": "."},
            "store": {"category": "Tools", "author": "Bench", "developer": "Bench",
                      "summary": "Generated app %d" % i},
        }
        with open(os.path.join(source, "manifest.json"), "w") as f:
            json.dump(manifest, f, indent=2)
        with open(os.path.join(source, "assets", "icon.png"), "wb") as f:
            f.write(icon_png(i))
        app = os.path.join(source, "bin", "app")
        with open(app, "w") as f:
            f.write("#!/bin/sh\necho 'bench app %d'\n" % i)
            for line in range(40):
                f.write("# line %d of app %d, to give the package some bytes\n" % (line, i))
        os.chmod(app, 0o755)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes a deterministic app source tree for the benchmarks.

    gen_tree.py SCALE DIR

SCALE is one of:
  small   ~5 MB in 500 files
  medium  ~200 MB in 5,000 files of text, JSON, compressed and binary data
  many    19,990 small files (the package limit is 20,000 entries)
  large   ~1 GB in a few large files
  huge    one 2 GiB file (for the memory bound)

The same scale always gives the same bytes. DIR must not exist yet; it gets
manifest.json, assets/icon.png, bin/app and the data files under data/.
"""

import json
import os
import random
import struct
import sys
import zlib

MiB = 1 << 20

WORDS = (
    "the of and to in is that for it as with was on be by this are or at from "
    "return value struct const static void int char size_t string vector map "
    "if else while for switch case break continue default class public private "
    "error status result buffer length offset index count begin end first last "
    "open close read write file path directory stream block header trailer data "
    "config option server client request response handler window widget layout "
    "alpha beta gamma delta epsilon theta lambda sigma omega user session token"
).split()


def text_corpus(rng, size):
    """Source-code-like lines of words, numbers and punctuation."""
    lines = []
    total = 0
    while total < size:
        indent = "    " * rng.randrange(0, 4)
        n = rng.randrange(3, 12)
        words = [rng.choice(WORDS) for _ in range(n)]
        if rng.random() < 0.3:
            words.append(str(rng.randrange(0, 100000)))
        line = indent + " ".join(words) + rng.choice([";", " {", "", ",", ")"]) + "\n"
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()


def json_records(rng, count):
    records = []
    for i in range(count):
        rec = {
            "id": i,
            "name": " ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 4))),
            "enabled": rng.random() < 0.5,
            "score": round(rng.random() * 1000, 3),
            "tags": [rng.choice(WORDS) for _ in range(rng.randrange(0, 5))],
            "owner": {"user": rng.choice(WORDS), "uid": rng.randrange(1000, 60000)},
        }
        records.append(json.dumps(rec, indent=2).encode())
    return records


def binary_pages(rng, count):
    """4 KiB pages that look like machine code and tables: small alphabets,
    zero runs, little-endian integers."""
    pages = []
    opcodes = bytes(rng.randrange(256) for _ in range(40))
    for _ in range(count):
        kind = rng.randrange(3)
        if kind == 0:
            page = bytes(rng.choice(opcodes) for _ in range(4096))
        elif kind == 1:
            base = rng.randrange(1 << 20)
            page = b"".join(struct.pack("<I", base + 16 * j + rng.randrange(8)) for j in range(1024))
        else:
            cut = rng.randrange(512, 3584)
            page = rng.randbytes(cut) + bytes(4096 - cut)
        pages.append(page)
    return pages


class Content:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.text = text_corpus(self.rng, 4 * MiB)
        self.records = json_records(self.rng, 4000)
        self.pages = binary_pages(self.rng, 256)

    def make(self, kind, size):
        rng = self.rng
        if kind == "txt":
            out = []
            left = size
            while left > 0:
                start = rng.randrange(len(self.text) - 64 * 1024)
                piece = self.text[start:start + min(left, rng.randrange(4096, 64 * 1024))]
                out.append(piece)
                left -= len(piece)
            return b"".join(out)[:size]
        if kind == "json":
            out = [b"[\n"]
            total = 2
            while total < size:
                rec = self.records[rng.randrange(len(self.records))]
                out.append(rec)
                out.append(b",\n")
                total += len(rec) + 2
            return b"".join(out)[:size]
        if kind == "bin":
            out = []
            for _ in range((size + 4095) // 4096):
                if rng.random() < 0.15:
                    out.append(rng.randbytes(4096))
                else:
                    out.append(self.pages[rng.randrange(len(self.pages))])
            return b"".join(out)[:size]
        # Already compressed data (images, archives): random bytes.
        return rng.randbytes(size)


KINDS = ["txt", "json", "bin", "gz"]
EXT = {"txt": "js", "json": "json", "bin": "so", "gz": "png"}


def sizes_for(rng, count, total, lo, hi):
    """`count` sizes spread log-uniformly between lo and hi, scaled to `total`."""
    raw = [int(lo * (hi / lo) ** rng.random()) for _ in range(count)]
    factor = total / sum(raw)
    return [max(1, int(s * factor)) for s in raw]


def png(width=16, height=16):
    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))
    # Each row: filter byte 0, then RGBA pixels.
    raw = b"".join(b"\x00" + b"".join(bytes([x * 16, y * 16, 128, 255]) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def plan(scale, rng):
    """(kind, size) of every data file."""
    if scale == "small":
        return [(KINDS[i % 4], s) for i, s in enumerate(sizes_for(rng, 500, 5 * MiB, 200, 200_000))]
    if scale == "medium":
        return [(KINDS[i % 4], s) for i, s in enumerate(sizes_for(rng, 5000, 200 * MiB, 200, 4 * MiB))]
    if scale == "many":
        return [(KINDS[i % 4] if i % 4 != 3 else "txt", s)
                for i, s in enumerate(sizes_for(rng, 19990, 40 * MiB, 100, 8000))]
    if scale == "large":
        return [("txt", 256 * MiB), ("json", 256 * MiB), ("bin", 256 * MiB), ("gz", 256 * MiB)]
    if scale == "huge":
        return [("bin", 2048 * MiB)]
    raise SystemExit(f"gen_tree.py: unknown scale {scale!r}")


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    scale, root = sys.argv[1], sys.argv[2]
    if os.path.exists(root):
        raise SystemExit(f"gen_tree.py: {root} exists")
    rng = random.Random(f"tree-{scale}")
    files = plan(scale, rng)
    content = Content(f"content-{scale}")
    manifest = {
        "schema": 1,
        "id": f"com.example.bench.{scale}",
        "version": "1.0.0",
        "name": f"Bench {scale}",
        "description": "A generated app for the benchmarks.",
        "architectures": ["amd64"],
        "icon": "assets/icon.png",
        "runtime": "native",
        "web": {"listen": "port", "preferredPort": 7863},
        "native": {"executable": "bin/app"},
    }
    write(os.path.join(root, "manifest.json"), (json.dumps(manifest, indent=2) + "\n").encode())
    write(os.path.join(root, "assets", "icon.png"), png())
    write(os.path.join(root, "bin", "app"), b"#!/bin/sh\nexec python3 -m http.server \"$ZORVA_PORT\"\n", 0o755)
    # Large files are written in pieces so the generator's memory stays small.
    piece = 64 * MiB
    for i, (kind, size) in enumerate(files):
        path = os.path.join(root, "data", f"d{i % 50:02d}", f"f{i:05d}.{EXT[kind]}")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            left = size
            while left > 0:
                n = min(left, piece)
                f.write(content.make(kind, n))
                left -= n


if __name__ == "__main__":
    main()

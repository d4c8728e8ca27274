#!/usr/bin/env python3
"""Writes the example content that examples/vessard.yaml serves into the directory named on
the command line: data/ with two PAK archives, one PKZ archive and a loose file, and docs/
with loose files only.

Usage: make_examples.py OUT_DIR
"""
import os
import struct
import sys
import zipfile


def write_pak(path, members):
    """A PAK archive: 12-byte header, the members' data, then 64-byte directory entries."""
    data = b""
    directory = b""
    for name, body in members:
        directory += struct.pack("<56sII", name.encode(), 12 + len(data), len(body))
        data += body
    header = struct.pack("<4sII", b"PACK", 12 + len(data), len(directory))
    with open(path, "wb") as f:
        f.write(header + data + directory)


def text(lines):
    return "".join("line %d of the example text\n" % i for i in range(lines)).encode()


def main():
    root = sys.argv[1]
    out = os.path.join(root, "data")
    os.makedirs(out, exist_ok=True)
    level = bytes(i * 7 % 251 for i in range(4096))
    # pak1.pak comes before pak0.pak (greater number first), so its start.bsp wins.
    write_pak(os.path.join(out, "pak0.pak"), [
        ("maps/start.bsp", b"old " + level),
        ("Sound/Hit.WAV", b"RIFF" + bytes(2000)),
        ("private/notes.txt", b"never served: black-listed\n"),
    ])
    write_pak(os.path.join(out, "pak1.pak"), [
        ("maps/start.bsp", level),
    ])
    # A PKZ sorts before every "pak" archive.
    with zipfile.ZipFile(os.path.join(out, "textures.pkz"), "w") as z:
        wall = zipfile.ZipInfo("textures/wall.txt", date_time=(2020, 1, 1, 12, 0, 0))
        wall.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(wall, text(2000))
        logo = zipfile.ZipInfo("textures/logo.raw", date_time=(2020, 1, 1, 12, 0, 0))
        logo.compress_type = zipfile.ZIP_STORED
        z.writestr(logo, bytes(range(256)) * 16)
    with open(os.path.join(out, "motd.txt"), "wb") as f:
        f.write(b"Welcome. This file is served loose from the directory.\n")
    docs = os.path.join(root, "docs")
    os.makedirs(os.path.join(docs, "guide"), exist_ok=True)
    with open(os.path.join(docs, "readme.txt"), "wb") as f:
        f.write(b"docs/ holds no archives: every name here is a loose file.\n")
    with open(os.path.join(docs, "guide", "intro.txt"), "wb") as f:
        f.write(text(50))


if __name__ == "__main__":
    main()

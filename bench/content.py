"""Writes the benchmark's files: loose copies for the peer servers and the same bytes as archive
members for vessard.

Layout under the given directory:
  loose/     small.bin (4 KiB), medium.bin (1 MiB), large.bin (256 MiB), random bytes;
             text.txt (1 MiB of compressible text) and text.txt.gz beside it (gzip -k).
  archives/  bench.pak with small.bin, medium.bin and large.bin stored;
             bench.pkz (a ZIP) with text.txt deflated and zsmall.bin (= small.bin) stored.
Names are lower case because vessard lower-cases request paths and member names alike.
"""
import os
import random
import shutil
import struct
import subprocess
import zipfile

KIB = 1024
MIB = 1024 * KIB

# PAK layout: "PACK", u32 dirofs, u32 dirlen; the directory is 64-byte entries of a 56-byte
# zero-padded name, u32 filepos and u32 filelen, all little-endian.
PAK_ENTRY = struct.Struct("<56sII")


def write_random(path, size, chunk=MIB):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, chunk)
            f.write(os.urandom(n))
            left -= n


def write_text(path, size, seed=7):
    """Text that gzip shrinks to about 40%, as it does markup or logs."""
    rng = random.Random(seed)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(2000)]
    out = bytearray()
    while len(out) < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14)))
        out += line.encode() + b"\n"
    with open(path, "wb") as f:
        f.write(out[:size])


def write_pak(path, members):
    """members: list of (name, source path). Copies each source's bytes in, stored."""
    entries = []
    with open(path, "wb") as out:
        out.write(b"\0" * 12)
        for name, src in members:
            pos = out.tell()
            with open(src, "rb") as f:
                shutil.copyfileobj(f, out, 4 * MIB)
            entries.append((name, pos, out.tell() - pos))
        dirofs = out.tell()
        for name, pos, length in entries:
            out.write(PAK_ENTRY.pack(name.encode(), pos, length))
        out.seek(0)
        out.write(b"PACK" + struct.pack("<II", dirofs, len(entries) * PAK_ENTRY.size))


def write_pkz(path, members):
    """members: list of (name, source path, compress_type)."""
    with zipfile.ZipFile(path, "w") as z:
        for name, src, method in members:
            z.write(src, name, compress_type=method)


def make_content(root):
    """Writes everything under root; returns {name: path of the loose original}."""
    loose = os.path.join(root, "loose")
    archives = os.path.join(root, "archives")
    os.makedirs(loose)
    os.makedirs(archives)
    files = {
        "small.bin": 4 * KIB,
        "medium.bin": MIB,
        "large.bin": 256 * MIB,
    }
    originals = {}
    for name, size in files.items():
        originals[name] = os.path.join(loose, name)
        write_random(originals[name], size)
    originals["text.txt"] = os.path.join(loose, "text.txt")
    write_text(originals["text.txt"], MIB)
    subprocess.run(["gzip", "-k", "-f", originals["text.txt"]], check=True)
    originals["zsmall.bin"] = originals["small.bin"]

    write_pak(os.path.join(archives, "bench.pak"),
              [(n, originals[n]) for n in ("small.bin", "medium.bin", "large.bin")])
    write_pkz(os.path.join(archives, "bench.pkz"),
              [("text.txt", originals["text.txt"], zipfile.ZIP_DEFLATED),
               ("zsmall.bin", originals["small.bin"], zipfile.ZIP_STORED)])
    # Peer workers may drop root; let every user read the tree.
    for dirpath, _, names in os.walk(root):
        os.chmod(dirpath, 0o755)
        for n in names:
            os.chmod(os.path.join(dirpath, n), 0o644)
    return originals

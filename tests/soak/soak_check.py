#!/usr/bin/env python3
"""The soak's content and its byte checker.

  soak_check.py prepare WORK          writes WORK/data and WORK/base
  soak_check.py run WORK PLAIN_PORT TLS_PORT SERVER_PID SECONDS

`run` changes two archives of WORK/data while clients fetch their members:
- rot.pak is replaced every 0.3 s by a new version with other member sizes and offsets, written
  beside and renamed over the old one, then the server gets a SIGHUP;
- trunc.pak gets a new version the same way, and half a second later is cut short in place.
Every version is recorded before it is put in place. WORK/base/fallback.pak, in the search
path's second directory, holds its own copy of every changing member, so whenever a changing
archive cannot answer (renamed over and not yet rescanned, or cut short before its directory)
the walk finds the member there: a 404 is never right.

Clients (HTTP/1.1 on the plain port, HTTP/1.1 over TLS, HTTP/2 through curl) fetch static and
changing members, with and without compression, and check every byte. An answer is
- complete: 200, as long as its "Content-Length", and equal to a version of the member that
  was in place at some point (a gzip envelope: its deflate data and trailer, then inflated);
- short: 200, fewer bytes than its "Content-Length", and a prefix of such a version of that
  length (an archive cut short while it is served);
- wrong: anything else. A wrong answer of a changing member is explained, where it can be, as
  "changed in flight" (a version's bytes up to some offset, other bytes after it) or as read
  at "stale offsets" (bytes of a version of its archive from another place).
Prints the counts per protocol and exits 1 on any wrong or failed answer.
"""
import gzip
import hashlib
import http.client
import os
import random
import signal
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from archives import write_pak  # noqa: E402

ROT = ["rot/a.bin", "rot/b.bin"]
TRUNC = ["trunc/c.bin", "trunc/d.bin"]
FALLBACK = -1  # the version in base/fallback.pak


def rnd(n, seed):
    return bytes((i * 2654435761 + seed) >> 7 & 255 for i in range(n))


def member(name, version):
    """The bytes of a changing member in one version; sizes differ from version to version."""
    k = version + 2
    size = {"rot/a.bin": 30000 + k * 7919 % 40000, "rot/b.bin": 150000 + k * 104729 % 100000,
            "trunc/c.bin": 20000 + k * 3571 % 30000, "trunc/d.bin": 80000 + k * 15485 % 60000}[name]
    return random.Random("%s/%d" % (name, version)).randbytes(size)


def archive_members(names, version):
    # A pad of changing size first, so that no two versions keep their members in one place.
    pad = ("%s/pad" % names[0].split("/")[0], b"p" * (version * 613 % 5000 + 1))
    return [pad] + [(n, member(n, version)) for n in names]


def prepare(work):
    data, base = os.path.join(work, "data"), os.path.join(work, "base")
    os.makedirs(data)
    os.makedirs(base)
    write_pak(os.path.join(data, "pak0.pak"),
              [("small.bin", rnd(4096, 1)), ("large.bin", rnd(3 << 20, 2))])
    write_pak(os.path.join(data, "pak1.pak"), [("other.bin", rnd(70000, 3))])
    text = b"".join(b"soak line %d\n" % (i % 5000) for i in range(120000))
    with zipfile.ZipFile(os.path.join(data, "packed.pkz"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("text.txt", text)
    for i in range(20):  # more archives make each rebuild take longer
        write_pak(os.path.join(data, "filler%02d.pak" % i),
                  [("f%d/%d" % (i, k), b"x" * 10) for k in range(500)])
    write_pak(os.path.join(data, "rot.pak"), archive_members(ROT, 0))
    write_pak(os.path.join(data, "trunc.pak"), archive_members(TRUNC, 0), directory_first=True)
    write_pak(os.path.join(base, "fallback.pak"),
              [(n, member(n, FALLBACK)) for n in ROT + TRUNC])


class Versions:
    """Every version of the changing members that has been in place, by name."""

    def __init__(self):
        self.lock = threading.Lock()
        self.digests = {n: {} for n in ROT + TRUNC}  # sha256 -> version
        self.lengths = {n: {} for n in ROT + TRUNC}  # length -> [versions]
        for n in ROT + TRUNC:
            self.add(n, FALLBACK)
            self.add(n, 0)
        self.latest = {"rot": 0, "trunc": 0}

    def add(self, name, version):
        body = member(name, version)
        with self.lock:
            self.digests[name][hashlib.sha256(body).digest()] = version
            self.lengths[name].setdefault(len(body), []).append(version)

    def record(self, names, version):
        for n in names:
            self.add(n, version)
        with self.lock:
            self.latest[names[0].split("/")[0]] = version

    def holds(self, name, body):
        with self.lock:
            return hashlib.sha256(body).digest() in self.digests[name]

    def of_length(self, name, length):
        with self.lock:
            return list(self.lengths[name].get(length, []))


def directory_first(names, version):
    # rot.pak keeps its directory last; trunc.pak alternates, so that a cut archive sometimes
    # still lists its members (whose bytes now end early) and sometimes loses its directory.
    return names == TRUNC and version % 2 == 0


def replace(data, work, name, names, version):
    tmp = os.path.join(work, "next-" + name)
    write_pak(tmp, archive_members(names, version),
              directory_first=directory_first(names, version))
    os.rename(tmp, os.path.join(data, name))


def archive_image(names, version):
    """The whole file of one version, as replace() writes it."""
    with tempfile.NamedTemporaryFile() as f:
        write_pak(f.name, archive_members(names, version),
                  directory_first=directory_first(names, version))
        return open(f.name, "rb").read()


def publish(data, work, versions, pid, counts, name, names, version):
    """Records version of the archive name as one the server may serve, renames it into
    place and tells the server with SIGHUP."""
    versions.record(names, version)
    replace(data, work, name, names, version)
    os.kill(pid, signal.SIGHUP)
    counts["renames"] += 1


def rotate(data, work, versions, pid, deadline, counts):
    version = 0
    while time.monotonic() < deadline:
        version += 1
        publish(data, work, versions, pid, counts, "rot.pak", ROT, version)
        time.sleep(0.3)


def truncate(data, work, versions, pid, deadline, counts):
    version, rng = 0, random.Random(7)
    path = os.path.join(data, "trunc.pak")
    while time.monotonic() < deadline:
        version += 1
        publish(data, work, versions, pid, counts, "trunc.pak", TRUNC, version)
        time.sleep(0.5)
        os.truncate(path, rng.randrange(12, os.path.getsize(path)))
        counts["truncations"] += 1
        time.sleep(0.5)


class Checker:
    def __init__(self, work):
        self.versions = Versions()
        data = os.path.join(work, "data")
        self.stored = {"small.bin": rnd(4096, 1), "large.bin": rnd(3 << 20, 2),
                       "other.bin": rnd(70000, 3)}
        with zipfile.ZipFile(os.path.join(data, "packed.pkz")) as z:
            self.plain = z.read("text.txt")
            info = z.getinfo("text.txt")
        raw = open(os.path.join(data, "packed.pkz"), "rb").read()
        nl, xl = struct.unpack_from("<HH", raw, info.header_offset + 26)
        start = info.header_offset + 30 + nl + xl
        self.deflated = raw[start:start + info.compress_size]
        self.gzip_tail = self.deflated + struct.pack("<II", zlib.crc32(self.plain),
                                                     len(self.plain) & 0xFFFFFFFF)
        self.lock = threading.Lock()
        self.counts = {}
        self.reasons = {}
        self.examples = []

    def count(self, proto, kind):
        with self.lock:
            key = (proto, kind)
            self.counts[key] = self.counts.get(key, 0) + 1

    def report(self, proto, path, kind, why):
        # Counted by protocol, outcome and reason; the first example of each is kept.
        reason = why.split(":")[0]
        with self.lock:
            key = (proto, kind, reason)
            if key not in self.reasons:
                self.examples.append((key, "%s %s: %s %s" % (proto, path, kind, why)))
            self.reasons[key] = self.reasons.get(key, 0) + 1

    def judge(self, path, status, length, coding, body):
        """complete, short or wrong, with a reason for wrong."""
        name = path.lstrip("/")
        if status != 200:
            return "wrong", "status %s" % status
        if length is None or len(body) > length:
            return "wrong", "%d bytes for Content-Length %s" % (len(body), length)
        complete = len(body) == length
        if name == "text.txt" and coding == "gzip":
            ok = length == 10 + len(self.gzip_tail) and self.gzip_tail.startswith(body[10:])
            if ok and complete:
                ok = body[:4] == b"\x1f\x8b\x08\x00" and gzip.decompress(body) == self.plain
            want = None
        elif coding not in (None, ""):
            if name != "text.txt" or coding != "deflate":
                return "wrong", "coding %s" % coding
            want = self.deflated
        elif name == "text.txt":
            want = self.plain
        elif name in self.stored:
            want = self.stored[name]
        else:
            if complete:
                ok = self.versions.holds(name, body)
            else:
                ok = any(member(name, v).startswith(body)
                         for v in self.versions.of_length(name, length))
            if not ok:
                return "wrong", self.explain(name, length, body)
            want = None
        if want is not None:
            ok = len(want) == length and want.startswith(body)
        if not ok:
            return "wrong", "bytes differ"
        return ("complete" if complete else "short"), ""

    def explain(self, name, length, body):
        """Why a body of a changing member is wrong: the bytes of a version of its length up to
        some offset and others after it, or bytes from another place of its archive."""
        best = None
        for v in self.versions.of_length(name, length):
            want = member(name, v)
            k = next((i for i, (a, b) in enumerate(zip(body, want)) if a != b), len(body))
            if best is None or k > best[1]:
                best = (v, k)
        if best is not None and best[1] >= 64:
            v, k = best
            rest = body[k:]
            return ("changed in flight: version %d up to byte %d, then %d other bytes "
                    "(%d zeros) in an answer of %d of %d" % (v, k, len(rest), rest.count(0),
                                                               len(body), length))
        names = ROT if name in ROT else TRUNC
        latest = self.versions.latest[names[0].split("/")[0]]
        probe = body[:64]
        for v in range(latest, max(latest - 8, 0) - 1, -1):
            if len(probe) >= 8 and probe in archive_image(names, v):
                return ("stale offsets: bytes of version %d of its archive, from another place"
                        % v)
        return "bytes of no version"


PATHS = ([("/small.bin", None), ("/large.bin", None), ("/other.bin", "gzip"),
          ("/text.txt", "gzip"), ("/text.txt", "deflate"), ("/text.txt", None)]
         + [("/" + n, None) for n in ROT + TRUNC] * 3)


def http1_worker(checker, proto, port, deadline, seed):
    rng = random.Random(seed)
    conn = None
    while time.monotonic() < deadline:
        path, enc = rng.choice(PATHS)
        try:
            if conn is None:
                if proto == "https":
                    context = ssl.create_default_context()
                    context.check_hostname = False
                    context.verify_mode = ssl.CERT_NONE
                    conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=30,
                                                       context=context)
                else:
                    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            conn.putrequest("GET", path, skip_accept_encoding=True)
            if enc:
                conn.putheader("Accept-Encoding", enc)
            conn.endheaders()
            resp = conn.getresponse()
            length = resp.getheader("Content-Length")
            try:
                body = resp.read()
            except http.client.IncompleteRead as e:
                body = e.partial
            kind, why = checker.judge(path, resp.status,
                                      int(length) if length is not None else None,
                                      resp.getheader("Content-Encoding"), body)
            if kind != "complete":
                conn.close()
                conn = None
        except (OSError, http.client.HTTPException) as e:
            kind, why = "failed", repr(e)
            if conn:
                conn.close()
            conn = None
        checker.count(proto, kind)
        if why:
            checker.report(proto, "%s (%s)" % (path, enc or "identity"), kind, why)


def http2_worker(checker, port, deadline, seed, scratch):
    """Batches of 16 requests multiplexed on one HTTP/2 connection per curl run."""
    rng = random.Random(seed)
    while time.monotonic() < deadline:
        enc = rng.choice([None, "gzip"])
        picks = [rng.choice(PATHS)[0] for _ in range(16)]
        args = ["curl", "-sk", "--http2", "--parallel", "--parallel-max", "8", "--max-time", "60",
                "-w", "%{filename_effective} %{http_code} %header{content-length} "
                      "%header{content-encoding} %{exitcode}\\n"]
        if enc:
            args += ["-H", "Accept-Encoding: " + enc]
        files = {}
        for i, path in enumerate(picks):
            f = os.path.join(scratch, "%d" % i)
            files[f] = path
            args += ["-o", f, "https://127.0.0.1:%d%s" % (port, path)]
        for f in files:
            if os.path.exists(f):
                os.unlink(f)
        out = subprocess.run(args, capture_output=True, text=True).stdout
        seen = set()
        for line in out.splitlines():
            parts = line.split(" ")
            if len(parts) != 5 or parts[0] not in files or parts[0] in seen:
                continue
            seen.add(parts[0])
            path = files[parts[0]]
            length = int(parts[2]) if parts[2].isdigit() else None
            coding = parts[3] or None
            body = open(parts[0], "rb").read() if os.path.exists(parts[0]) else b""
            status = int(parts[1]) if parts[1].isdigit() else 0
            if status == 0 and parts[-1] == "92" and path.lstrip("/") in TRUNC:
                # The stream was reset: curl drops a header block that the reset follows before
                # any DATA, so a member cut short before its first byte shows no status.
                kind, why = "short", ""
            elif status == 0:
                kind, why = "failed", "no answer: curl exit code %s" % parts[-1]
            else:
                kind, why = checker.judge(path, status, length, coding, body)
            checker.count("h2", kind)
            if why:
                checker.report("h2", "%s (%s)" % (path, enc or "identity"), kind, why)
        for f in set(files) - seen:
            checker.count("h2", "failed")
            checker.report("h2", files[f], "failed", "curl reported nothing")


def run(work, plain_port, tls_port, pid, seconds):
    checker = Checker(work)
    deadline = time.monotonic() + seconds
    changes = {"renames": 0, "truncations": 0}
    data = os.path.join(work, "data")
    threads = [threading.Thread(target=rotate, args=(data, work, checker.versions, pid, deadline,
                                                     changes)),
               threading.Thread(target=truncate, args=(data, work, checker.versions, pid,
                                                       deadline, changes))]
    for i in range(4):
        threads.append(threading.Thread(target=http1_worker,
                                        args=(checker, "http", plain_port, deadline, i)))
        threads.append(threading.Thread(target=http1_worker,
                                        args=(checker, "https", tls_port, deadline, 100 + i)))
    for i in range(2):
        scratch = tempfile.mkdtemp(dir=work)
        threads.append(threading.Thread(target=http2_worker,
                                        args=(checker, tls_port, deadline, 200 + i, scratch)))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("archive changes: %(renames)d renamed over, %(truncations)d cut short" % changes)
    bad = 0
    for proto in ("http", "https", "h2"):
        c = {k: checker.counts.get((proto, k), 0) for k in ("complete", "short", "wrong", "failed")}
        bad += c["wrong"] + c["failed"]
        print("checked %-5s answers: complete %d, short %d, wrong %d, failed %d"
              % (proto, c["complete"], c["short"], c["wrong"], c["failed"]))
    for key, example in checker.examples:
        print("  %d x %s" % (checker.reasons[key], example))
    complete = sum(v for (p, k), v in checker.counts.items() if k == "complete")
    return 1 if bad or not complete else 0


if __name__ == "__main__":
    if sys.argv[1] == "prepare":
        prepare(sys.argv[2])
    else:
        sys.exit(run(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]),
                     float(sys.argv[6])))

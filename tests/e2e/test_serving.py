"""Serving archive members and loose files end to end: the real binary, real sockets, curl
over HTTP/1.0, HTTP/1.1 and HTTP/2 over TLS, and Python's gzip and zlib to check the bytes."""
import calendar
import gzip
import http.client
import os
import socket
import struct
import tempfile
import unittest
import zipfile
import zlib

import harness
from archives import write_pak

CONTENT_TYPE = "application/x-vessard-test"


# Archive builders ------------------------------------------------------------------------

ZIP_DATE = (2020, 1, 1, 12, 0, 0)
ZIP_DATE_UNIX = calendar.timegm(ZIP_DATE + (0, 0, 0))


class ZipMember:
    def __init__(self, offset, size, crc, filelen, stored):
        self.offset, self.size, self.crc, self.filelen = offset, size, crc, filelen
        self.stored = stored  # the bytes as they lie in the archive


def make_pkz(path, members):
    """Writes a ZIP of (name, bytes, deflate?) members dated ZIP_DATE with no time extra
    field; returns {name: ZipMember}, data offsets read from the local headers."""
    with zipfile.ZipFile(path, "w") as z:
        for name, body, deflate in members:
            info = zipfile.ZipInfo(name, date_time=ZIP_DATE)
            info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
            z.writestr(info, body)
    with open(path, "rb") as f:
        raw = f.read()
    out = {}
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            h = info.header_offset
            name_len, extra_len = struct.unpack_from("<HH", raw, h + 26)
            offset = h + 30 + name_len + extra_len
            out[info.filename] = ZipMember(offset, info.compress_size, info.CRC, info.file_size,
                                           raw[offset:offset + info.compress_size])
    return out


def text(n):
    out = b"".join(b"line %d of some compressible text\n" % (i % 997) for i in range(n // 20 + 1))
    return out[:n]


# Clients --------------------------------------------------------------------------------

def fetch(port, method, path, headers=()):
    """One HTTP/1.1 request on a fresh connection with exactly the given fields (http.client
    adds Host only). Returns (status, {lower-case name: value}, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    try:
        conn.putrequest(method, path, skip_accept_encoding=True)
        for k, v in headers:
            conn.putheader(k, v)
        conn.endheaders()
        resp = conn.getresponse()
        body = resp.read() if method != "HEAD" else b""
        return resp.status, {k.lower(): v for k, v in resp.getheaders()}, body
    finally:
        conn.close()


def curl_fetch(server, path, proto, headers=(), method=None):
    """curl over "1.0", "1.1" (plain) or "2" (HTTPS with ALPN h2); the body as sent, not
    decoded. Returns (status, {lower-case name: value}, body)."""
    with tempfile.TemporaryDirectory() as d:
        head, body = os.path.join(d, "head"), os.path.join(d, "body")
        args = ["-D", head, "-o", body]
        if proto == "2":
            args += ["--http2", "-k", server.url(path, tls=True)]
        else:
            args += ["--http" + proto, server.url(path)]
        for k, v in headers:
            args += ["-H", "%s: %s" % (k, v)]
        if method == "HEAD":
            args += ["-I"]  # curl then writes the header block to the body file too
        elif method:
            args += ["-X", method]
        p = harness.curl(*args)
        if p.returncode != 0:
            raise AssertionError("curl failed: %s" % p.stderr.decode())
        with open(head, "rb") as f:
            lines = f.read().decode("latin-1").split("\r\n")
        with open(body, "rb") as f:
            data = f.read()
    status = int(lines[0].split()[1])
    fields = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            fields[k.strip().lower()] = v.strip()
    return status, fields, data


def raw_exchange(port, request, read_timeout=10):
    """Sends raw bytes on one connection and reads until the server closes it or goes quiet.
    Returns (everything received, whether the server closed)."""
    with socket.create_connection(("127.0.0.1", port), timeout=read_timeout) as s:
        s.sendall(request)
        got = b""
        try:
            while True:
                chunk = s.recv(1 << 16)
                if not chunk:
                    return got, True
                got += chunk
        except socket.timeout:
            return got, False


def split_response(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        k, v = line.split(":", 1)
        fields[k.strip().lower()] = v.strip()
    return int(lines[0].split()[1]), fields, body


def start_with_tls(server):
    server.start()
    if not harness.wait_for_port(server.tls_port, server.proc):
        raise RuntimeError("no HTTPS listener:\n" + server.stderr())


def warm_event_loops(port):
    """Connections go round-robin to one event loop per CPU, and each loop opens its reactor's
    descriptors at its first connection: touch every loop before counting descriptors."""
    for _ in range(2 * (os.cpu_count() or 1)):
        fetch(port, "GET", "/warm-up")


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


CONFIG = """
Listen: "127.0.0.1:{port}"
ListenTLS: "127.0.0.1:{tls_port}"
CertFile: "{dir}/cert.pem"
KeyFile: "{dir}/key.pem"
ContentType: "%s"
PakBlackList: ["^secret/", "both"]
DirWhiteList: ["\\\\.txt$", "^sub"]
SearchPaths:
  - Match: "^/game/"
    Search: ["{dir}/game"]
  - Match: "^/prio/"
    Search: ["{dir}/prio"]
  - Match: "^/del/"
    Search: ["{dir}/del", "{dir}/keep"]
  - Match: "^/g"
    Search: ["{dir}/game"]
""" % CONTENT_TYPE


class Serving(unittest.TestCase):
    """One server for the read-only cases."""

    @classmethod
    def setUpClass(cls):
        cls.server = harness.Server(CONFIG)
        d = cls.server.dir
        harness.make_cert(d)
        for sub in ("game", "game/sub", "prio", "del", "keep"):
            os.makedirs(os.path.join(d, sub))
        cls.small = bytes(range(256)) * 16
        cls.plain = text(300000)
        cls.zmembers = make_pkz(os.path.join(d, "game", "media.pkz"), [
            ("Packed/Text.TXT", cls.plain, True),
            ("stored.bin", cls.small, False),
            ("empty.bin", b"", False),
            ("empty-packed.bin", b"", True),
        ])
        cls.packed = cls.zmembers["Packed/Text.TXT"]
        write_pak(os.path.join(d, "game", "pak0.pak"), [
            ("maps/start.bsp", cls.small),
            ("secret/key.bin", b"black-listed"),
            ("both.txt", b"both, from the archive"),
            ("white.txt", b"white, from the archive"),
        ])
        for name, body in (("loose.txt", b"a loose file\n"), ("both.txt", b"both, loose\n"),
                           ("plain.bin", b"not white-listed"), ("Upper.txt", b"upper"),
                           ("sub/inner.txt", b"inside sub\n")):
            with open(os.path.join(d, "game", name), "wb") as f:
                f.write(body)
        with open(os.path.join(d, "outside.txt"), "wb") as f:
            f.write(b"outside")
        # Priority: zz.pkz (not a "pak" name) first, then pak10, pak2, PAK1.
        for name in ("pak2.pak", "pak10.pak", "PAK1.PAK"):
            write_pak(os.path.join(d, "prio", name),
                     [("all.dat", name.encode()), ("paks.dat", name.encode()),
                      (name.lower() + ".dat", name.encode())])
        make_pkz(os.path.join(d, "prio", "zz.pkz"), [("all.dat", b"zz.pkz", False)])
        write_pak(os.path.join(d, "del", "gone.pak"), [("m.dat", b"from the deleted archive")])
        write_pak(os.path.join(d, "keep", "keep.pak"), [("m.dat", b"from keep")])
        start_with_tls(cls.server)
        os.remove(os.path.join(d, "del", "gone.pak"))
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def envelope(self, m):
        return (b"\x1f\x8b\x08\x00" + struct.pack("<I", ZIP_DATE_UNIX) + b"\x00\x03" +
                m.stored + struct.pack("<II", m.crc, m.filelen))

    def test_choice_table_over_every_protocol(self):
        p = self.packed
        rows = [
            # name, path, Accept-Encoding values, encoding, body
            ("stored, gzip accepted", "/game/stored.bin", ["gzip, deflate"], None, self.small),
            ("deflate member, gzip", "/game/packed/text.txt", ["gzip"], "gzip",
             self.envelope(p)),
            ("gzip wins whatever the order", "/game/packed/text.txt", ["deflate, GZIP"], "gzip",
             self.envelope(p)),
            ("two header lines", "/game/packed/text.txt", ["deflate", "gzip"], "gzip",
             self.envelope(p)),
            ("deflate only", "/game/packed/text.txt", ["deflate"], "deflate", p.stored),
            ("quality values are not understood", "/game/packed/text.txt",
             ["gzip;q=1.0, deflate"], "deflate", p.stored),
            ("no header: inflated", "/game/packed/text.txt", [], None, self.plain),
            ("identity and *: inflated", "/game/packed/text.txt", ["identity, *"], None,
             self.plain),
            ("empty stored member", "/game/empty.bin", ["gzip"], None, b""),
        ]
        for proto in ("1.0", "1.1", "2"):
            for name, path, accept, encoding, body in rows:
                with self.subTest(proto=proto, row=name):
                    status, fields, got = curl_fetch(
                        self.server, path, proto, [("Accept-Encoding", a) for a in accept])
                    self.assertEqual(status, 200)
                    self.assertEqual(fields.get("content-encoding"), encoding)
                    self.assertEqual(fields.get("content-length"), str(len(body)))
                    self.assertEqual(fields.get("content-type"), CONTENT_TYPE)
                    for absent in ("accept-ranges", "etag", "last-modified"):
                        self.assertNotIn(absent, fields)
                    # A compressed member's bytes depend on Accept-Encoding, and caches must
                    # know it; a stored member's never do.
                    if path.startswith("/game/packed/"):
                        self.assertEqual(fields.get("vary"), "Accept-Encoding")
                    else:
                        self.assertNotIn("vary", fields)
                    self.assertEqual(got, body)

    def test_gzip_envelope_decodes_to_the_member(self):
        status, fields, body = fetch(self.port, "GET", "/game/packed/text.txt",
                                     [("Accept-Encoding", "gzip")])
        self.assertEqual(fields["content-length"], str(self.packed.size + 18))
        self.assertEqual(body[:4], b"\x1f\x8b\x08\x00")
        self.assertEqual(struct.unpack("<I", body[4:8])[0], ZIP_DATE_UNIX)
        self.assertEqual(body[8:10], b"\x00\x03")
        self.assertEqual(struct.unpack("<II", body[-8:]), (self.packed.crc, len(self.plain)))
        self.assertEqual(gzip.decompress(body), self.plain)
        status, fields, body = fetch(self.port, "GET", "/game/packed/text.txt",
                                     [("Accept-Encoding", "deflate")])
        self.assertEqual(zlib.decompress(body, -15), self.plain)
        # A compressed member of size 0: the header and the trailer only.
        status, fields, body = fetch(self.port, "GET", "/game/empty-packed.bin",
                                     [("Accept-Encoding", "gzip")])
        m = self.zmembers["empty-packed.bin"]
        self.assertEqual(len(body), m.size + 18)
        self.assertEqual(gzip.decompress(body), b"")

    def test_lists_priority_and_walk(self):
        found = [
            ("first archive in priority order", "/prio/all.dat", b"zz.pkz"),
            ("pak names by falling number", "/prio/paks.dat", b"pak10.pak"),
            ("lower pak number still answers its own", "/prio/pak1.pak.dat", b"PAK1.PAK"),
            ("white only: archive first", "/game/white.txt", b"white, from the archive"),
            ("white only: loose file", "/game/loose.txt", b"a loose file\n"),
            ("black and white: loose only", "/game/both.txt", b"both, loose\n"),
            ("neither list: archive member", "/game/maps/start.bsp", self.small),
            ("a file inside it", "/game/sub/inner.txt", b"inside sub\n"),
            ("deleted archive skipped", "/del/m.dat", b"from keep"),
        ]
        missing = [
            ("black only: 404", "/game/secret/key.bin"),
            ("neither list: no loose file", "/game/plain.bin"),
            ("capitals on disk never match", "/game/upper.txt"),
            ("a subdirectory gives 404", "/game/sub"),
            ("remainder climbing out of the directory", "/g../outside.txt"),
            ("no prefix matches", "/elsewhere/loose.txt"),
            ("empty remainder", "/g"),
        ]
        for name, path, body in found:
            with self.subTest(row=name):
                status, fields, got = fetch(self.port, "GET", path, [("Accept-Encoding", "gzip")])
                self.assertEqual((status, got), (200, body))
                self.assertNotIn("vary", fields)  # loose files and stored members: one coding
        for name, path in missing:
            with self.subTest(row=name):
                status, fields, got = fetch(self.port, "GET", path, [("Accept-Encoding", "gzip")])
                self.assertEqual((status, got), (404, b""))
                self.assertNotIn("vary", fields)
                self.assertNotIn("content-type", fields)
                self.assertEqual(fields.get("content-length"), "0")

    def test_methods(self):
        for path in ("/game/packed/text.txt", "/game/loose.txt", "/game/stored.bin"):
            _, want_fields, want = fetch(self.port, "GET", path, [("Accept-Encoding", "gzip")])
            for method in ("POST", "PUT", "DELETE", "FROB"):
                with self.subTest(path=path, method=method):
                    status, _, body = fetch(self.port, method, path, [("Accept-Encoding", "gzip")])
                    self.assertEqual((status, body), (200, want))
            for proto in ("1.1", "2"):
                with self.subTest(path=path, method="HEAD", proto=proto):
                    status, fields, _ = curl_fetch(self.server, path, proto,
                                                   [("Accept-Encoding", "gzip")], "HEAD")
                    self.assertEqual(status, 200)
                    for k in ("content-length", "content-encoding", "content-type"):
                        self.assertEqual(fields.get(k), want_fields.get(k))
            # No body bytes: the next answer on the connection follows the header block.
            head = "HEAD %s HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n" % path
            raw, _ = raw_exchange(self.port, (head + "GET /game/none HTTP/1.1\r\nHost: x\r\n"
                                              "Connection: close\r\n\r\n").encode())
            self.assertRegex(raw, rb"^HTTP/1.1 200 [^\r]*\r\n([^\r]+\r\n)+\r\nHTTP/1.1 404 ")

    def test_range_is_ignored_for_members(self):
        status, fields, body = fetch(self.port, "GET", "/game/stored.bin", [("Range", "bytes=0-9")])
        self.assertEqual((status, body), (200, self.small))
        status, fields, body = fetch(self.port, "GET", "/game/loose.txt", [("Range", "bytes=2-6")])
        self.assertEqual((status, body, fields["content-range"]), (206, b"loose", "bytes 2-6/13"))

    def test_persistent_connection_carries_many_answers(self):
        req = (b"GET /game/stored.bin HTTP/1.1\r\nHost: x\r\n\r\n"
               b"GET /game/none HTTP/1.1\r\nHost: x\r\n\r\n"
               b"GET /game/packed/text.txt HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n"
               b"Connection: close\r\n\r\n")
        raw, closed = raw_exchange(self.port, req)
        self.assertTrue(closed)
        self.assertEqual(raw.count(b"HTTP/1.1 200"), 2)
        self.assertEqual(raw.count(b"HTTP/1.1 404"), 1)
        self.assertTrue(raw.endswith(self.envelope(self.packed)))

    def test_no_descriptor_leaks(self):
        pid = self.server.proc.pid
        warm_event_loops(self.port)
        before = fd_count(pid)
        for i in range(40):
            fetch(self.port, "GET", ["/game/stored.bin", "/game/packed/text.txt",
                                     "/game/loose.txt", "/game/none", "/game/sub"][i % 5])
        curl_fetch(self.server, "/game/stored.bin", "2")
        harness.wait_until(lambda: fd_count(pid) <= before)
        self.assertLessEqual(fd_count(pid), before)


class Referer(unittest.TestCase):
    def test_referer_check(self):
        config = CONFIG + 'RefererCheck: "^https?://good\\\\.example/"\n'
        server = harness.Server(config)
        self.addCleanup(server.stop)
        harness.make_cert(server.dir)
        for sub in ("game", "prio", "del", "keep"):
            os.makedirs(os.path.join(server.dir, sub))
        write_pak(os.path.join(server.dir, "game", "a.pak"), [("a.dat", b"aaa")])
        start_with_tls(server)
        status, _, body = fetch(server.port, "GET", "/game/a.dat",
                                [("Referer", "http://good.example/page")])
        self.assertEqual((status, body), (200, b"aaa"))
        # Refused before the path is looked at; HTTP/1.1 is closed after the answer.
        raw, closed = raw_exchange(
            server.port, b"GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"
                         b"GET /game/a.dat HTTP/1.1\r\nHost: x\r\n\r\n")
        status, fields, body = split_response(raw)
        self.assertEqual((status, fields.get("connection"), body), (403, "close", b""))
        self.assertTrue(closed)
        raw, closed = raw_exchange(server.port,
                                   b"GET /game/a.dat HTTP/1.0\r\nReferer: http://bad/\r\n\r\n")
        status, fields, _ = split_response(raw)
        self.assertEqual(status, 403)
        self.assertNotIn("connection", fields)
        status, _, _ = curl_fetch(server, "/game/a.dat", "2", [("Referer", "http://bad/")])
        self.assertEqual(status, 403)


SIMPLE = """
Listen: "127.0.0.1:{port}"
ListenTLS: "127.0.0.1:{tls_port}"
CertFile: "{dir}/cert.pem"
KeyFile: "{dir}/key.pem"
SearchPaths:
  - Match: "^/"
    Search: ["{dir}/data"]
"""


class ChangingArchives(unittest.TestCase):
    def setUp(self):
        self.server = harness.Server(SIMPLE)
        self.data = os.path.join(self.server.dir, "data")
        os.makedirs(self.data)
        harness.make_cert(self.server.dir)

    def tearDown(self):
        self.server.stop()

    def start(self):
        start_with_tls(self.server)

    def test_truncated_archive_ends_the_body_short_and_closes(self):
        big = os.urandom(1 << 20)
        pak = os.path.join(self.data, "trunc.pak")
        write_pak(pak, [("big.bin", big)], directory_first=True)
        pkz = os.path.join(self.data, "packed.pkz")
        plain = text(2 << 20)
        m = make_pkz(pkz, [("packed.txt", plain, True)])["packed.txt"]
        self.start()
        keep_pak = 12 + 64 + 300000
        os.truncate(pak, keep_pak)
        os.truncate(pkz, m.offset + m.size // 2)
        rows = [
            ("stored", "/big.bin", "", len(big), big[:300000]),
            ("gzip", "/packed.txt", "gzip", m.size + 18, None),
            ("raw deflate", "/packed.txt", "deflate", m.size, m.stored[:m.size // 2]),
            ("inflated", "/packed.txt", "", len(plain), None),
        ]
        for name, path, accept, length, want in rows:
            with self.subTest(row=name):
                req = "GET %s HTTP/1.1\r\nHost: x\r\n" % path
                if accept:
                    req += "Accept-Encoding: %s\r\n" % accept
                raw, closed = raw_exchange(self.server.port,
                                           (req + "\r\n" + req + "\r\n").encode())
                status, fields, body = split_response(raw)
                self.assertEqual(status, 200)
                self.assertEqual(fields["content-length"], str(length))
                self.assertLess(len(body), length)
                self.assertTrue(closed, "a short body must close the connection")
                self.assertNotIn(b"HTTP/1.1", body, "the second request must not be answered")
                if want is not None:
                    self.assertEqual(body, want)
                if name == "gzip":
                    self.assertEqual(body[10:-8], m.stored[:m.size // 2])
                    self.assertEqual(struct.unpack("<II", body[-8:]), (m.crc, len(plain)))
                if name == "inflated":
                    self.assertEqual(body, plain[:len(body)])
            with self.subTest(row=name, proto="HTTPS/1.1 and HTTP/2"):
                for proto in ("--http1.1", "--http2"):
                    p = harness.curl(proto, "-k", "-H", "Accept-Encoding: " + accept,
                                     self.server.url(path, tls=True))
                    self.assertNotEqual(p.returncode, 0, "curl must see the answer cut short")
                    self.assertLess(len(p.stdout), length)

    def test_client_that_goes_away_mid_body(self):
        write_pak(os.path.join(self.data, "big.pak"), [("big.bin", os.urandom(8 << 20))])
        plain = text(8 << 20)
        make_pkz(os.path.join(self.data, "packed.pkz"), [("packed.txt", plain, True)])
        self.start()
        pid = self.server.proc.pid
        warm_event_loops(self.server.port)
        before = fd_count(pid)
        for path, accept in (("/big.bin", ""), ("/packed.txt", "gzip"), ("/packed.txt", "")):
            with self.subTest(path=path, accept=accept):
                for _ in range(3):
                    with socket.create_connection(("127.0.0.1", self.server.port)) as s:
                        s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nAccept-Encoding: %s\r\n\r\n"
                                   % (path, accept)).encode())
                        self.assertTrue(s.recv(4096).startswith(b"HTTP/1.1 200"))
        # The server goes on answering, and every copy let go of its archive.
        status, _, body = fetch(self.server.port, "GET", "/packed.txt")
        self.assertEqual((status, body), (200, plain))
        harness.wait_until(lambda: fd_count(pid) <= before)
        self.assertLessEqual(fd_count(pid), before)

    def test_archive_replaced_in_place(self):
        pak = os.path.join(self.data, "a.pak")
        write_pak(pak, [("one.dat", b"1" * 100), ("two.dat", b"2" * 50)])
        self.start()
        # Same layout, other bytes: until a rescan the old offsets read the new file.
        write_pak(pak, [("one.dat", b"x" * 100), ("two.dat", b"y" * 50)])
        self.assertEqual(fetch(self.server.port, "GET", "/one.dat")[2], b"x" * 100)
        # A different layout: the old offsets and lengths still apply to the new file.
        write_pak(pak, [("two.dat", b"z" * 40), ("one.dat", b"w" * 70)])
        with open(pak, "rb") as f:
            new_bytes = f.read()
        status, _, body = fetch(self.server.port, "GET", "/one.dat")
        self.assertEqual(status, 200)
        self.assertEqual(body, new_bytes[12:112])
        # After the hang-up signal the new index answers.
        self.server.signal()
        harness.wait_until(lambda: fetch(self.server.port, "GET", "/one.dat")[2] == b"w" * 70)
        self.assertEqual(fetch(self.server.port, "GET", "/one.dat")[2], b"w" * 70)
        self.assertEqual(fetch(self.server.port, "GET", "/two.dat")[2], b"z" * 40)


if __name__ == "__main__":
    unittest.main()

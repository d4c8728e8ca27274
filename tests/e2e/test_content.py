"""Loose files through the content server end to end: byte ranges with curl over HTTP/1.1,
HTTPS/1.1 and HTTP/2, preconditions and HEAD over raw sockets, large files (sendfile on plain
HTTP), and multipart answers read back by delimiter."""
import hashlib
import os
import re
import socket
import ssl
import unittest

import harness

CONTENT_TYPE = "application/x-content-test"

CONFIG = """\
Listen: "127.0.0.1:{port}"
ListenTLS: "127.0.0.1:{tls_port}"
CertFile: "{dir}/cert.pem"
KeyFile: "{dir}/key.pem"
ContentType: "%s"
DirWhiteList: ["."]
SearchPaths:
  - Match: "^/"
    Search: ["{dir}/files"]
""" % CONTENT_TYPE

SMALL = b"abcd"
LARGE = bytes((i * 7 + i // 251) % 256 for i in range(8 * 1024 * 1024 + 5))

TRANSPORTS = {
    "http/1.1": lambda s, p: ["--http1.1", s.url(p)],
    "https/1.1": lambda s, p: ["--http1.1", "-k", s.url(p, tls=True)],
    "h2": lambda s, p: ["--http2", "-k", s.url(p, tls=True)],
}


def parse_head(text):
    """(status, {lower-case name: value}) of the last answer head curl printed."""
    blocks = [b for b in text.replace("\r\n", "\n").split("\n\n") if b.startswith("HTTP/")]
    lines = blocks[-1].split("\n")
    fields = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            fields[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), fields


def multipart_parts(content_type, body):
    """[(content-range, content-type, data)] of a multipart/byteranges body, by delimiter."""
    m = re.fullmatch(r"multipart/byteranges; boundary=([0-9a-f]{30})", content_type)
    if not m:
        raise AssertionError("not a multipart type: %r" % content_type)
    delimiter = b"--" + m.group(1).encode()
    if not body.startswith(delimiter + b"\r\n") or not body.endswith(b"\r\n" + delimiter + b"--\r\n"):
        raise AssertionError("bad framing at the ends")
    inner = body[len(delimiter) + 2:-(len(delimiter) + 6)]
    parts = []
    for chunk in inner.split(b"\r\n" + delimiter + b"\r\n"):
        head, data = chunk.split(b"\r\n\r\n", 1)
        fields = dict(line.decode().split(": ", 1) for line in head.split(b"\r\n"))
        parts.append((fields["Content-Range"], fields["Content-Type"], data))
    return parts


def raw_exchange(port, requests):
    """Sends the raw requests on one connection and returns every byte until it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"".join(requests))
        s.shutdown(socket.SHUT_WR)
        return harness.read_until_closed(s)


def split_answers(data, head_request_indexes=()):
    """[(status, fields, body)] of consecutive HTTP/1.1 answers framed by Content-Length;
    answers to HEAD (by position) carry no body."""
    answers = []
    while data:
        head, data = data.split(b"\r\n\r\n", 1)
        lines = head.decode().split("\r\n")
        fields = {}
        for line in lines[1:]:
            name, value = line.split(":", 1)
            fields[name.strip().lower()] = value.strip()
        n = 0 if len(answers) in head_request_indexes else int(fields.get("content-length", 0))
        answers.append((int(lines[0].split()[1]), fields, data[:n]))
        data = data[n:]
    return answers


class ContentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.Server(CONFIG, wait_tls=True)
        harness.make_cert(cls.server.dir)
        files = os.path.join(cls.server.dir, "files")
        os.makedirs(os.path.join(files, "sub"))
        cls.many_content = os.urandom(600000)
        for name, data in (("small.bin", SMALL), ("large.bin", LARGE), ("empty.bin", b""),
                           ("many.bin", cls.many_content)):
            with open(os.path.join(files, name), "wb") as f:
                f.write(data)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def curl(self, transport, path, *args):
        head_file = os.path.join(self.server.dir, "head.txt")
        p = harness.curl("-D", head_file, *args, *TRANSPORTS[transport](self.server, path))
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(head_file) as f:
            status, fields = parse_head(f.read())
        return status, fields, p.stdout

    def test_ranges_over_every_transport(self):
        # (curl arguments, path, status, content-range, body)
        cases = [
            ([], "/small.bin", 200, None, SMALL),
            (["-r", "0-0"], "/small.bin", 206, "bytes 0-0/4", b"a"),
            (["-r", "-10"], "/small.bin", 206, "bytes 0-3/4", SMALL),
            (["-r", "1-"], "/small.bin", 206, "bytes 1-3/4", b"bcd"),
            (["-r", "10-"], "/small.bin", 416, "bytes */4", b"invalid range: failed to overlap\n"),
            (["-H", "Range: items=0-1"], "/small.bin", 416, None, b"invalid range\n"),
            (["-H", "Range: bytes="], "/small.bin", 200, None, SMALL),
            (["-r", "0-1,0-1,0-1"], "/small.bin", 200, None, SMALL),
            (["-r", "0-0", "-H", "If-Range: \"x\""], "/small.bin", 200, None, SMALL),
            ([], "/empty.bin", 200, None, b""),
            (["-r", "0-"], "/empty.bin", 416, "bytes */0", b"invalid range: failed to overlap\n"),
            ([], "/large.bin", 200, None, LARGE),
            (["-r", "1000000-5000000"], "/large.bin", 206, "bytes 1000000-5000000/%d" % len(LARGE),
             LARGE[1000000:5000001]),
            (["-r", "-70000"], "/large.bin", 206,
             "bytes %d-%d/%d" % (len(LARGE) - 70000, len(LARGE) - 1, len(LARGE)), LARGE[-70000:]),
            ([], "/sub", 404, None, b""),
        ]
        for transport in TRANSPORTS:
            for args, path, status, content_range, body in cases:
                with self.subTest(transport=transport, args=args, path=path):
                    got_status, fields, got_body = self.curl(transport, path, *args)
                    self.assertEqual(got_status, status)
                    self.assertEqual(fields.get("content-range"), content_range)
                    self.assertEqual(hashlib.sha256(got_body).hexdigest(),
                                     hashlib.sha256(body).hexdigest())
                    if status != 404:  # the server frames an empty 404 as it likes
                        self.assertEqual(int(fields["content-length"]), len(body))
                    self.assertNotIn("etag", fields)
                    self.assertNotIn("last-modified", fields)
                    if status in (200, 206):
                        self.assertEqual(fields["accept-ranges"], "bytes")
                        self.assertEqual(fields["content-type"], CONTENT_TYPE)
                    elif status == 416:
                        self.assertEqual(fields["content-type"], "text/plain; charset=utf-8")
                        self.assertEqual(fields["x-content-type-options"], "nosniff")
                    else:
                        self.assertNotIn("content-type", fields)

    def test_multipart_over_every_transport(self):
        n = len(LARGE)
        # (range, path, [(first, last)]) with parts in the order asked
        cases = [
            ("0-0,2-2", "/small.bin", SMALL, [(0, 0), (2, 2)]),
            ("3-,-2,0-0", "/small.bin", SMALL, [(3, 3), (2, 3), (0, 0)]),
            ("5000000-5999999,0-99999,%d-" % (n - 40000), "/large.bin", LARGE,
             [(5000000, 5999999), (0, 99999), (n - 40000, n - 1)]),
        ]
        for transport in TRANSPORTS:
            for value, path, content, spans in cases:
                with self.subTest(transport=transport, range=value):
                    status, fields, body = self.curl(transport, path, "-r", value)
                    self.assertEqual(status, 206)
                    self.assertEqual(int(fields["content-length"]), len(body))
                    self.assertEqual(fields["accept-ranges"], "bytes")
                    want = [("bytes %d-%d/%d" % (a, b, len(content)), CONTENT_TYPE,
                             content[a:b + 1]) for a, b in spans]
                    self.assertEqual(multipart_parts(fields["content-type"], body), want)

    def test_multipart_of_262000_pieces_is_the_reference(self):
        # The largest number of pieces a header block holds. Each part's head is made while
        # the answer goes out; the body must still be exactly the plain framing of every
        # piece in the order asked, and as long as announced.
        content = self.many_content
        pieces = [(0, 0), None, (7, 8), (5, 5)]  # None: the suffix "-1"
        spans, texts = [], []
        for i in range(262000):
            piece = pieces[i % 4]
            if piece is None:
                texts.append(b"-1")
                spans.append((len(content) - 1, len(content) - 1))
            else:
                texts.append(b"%d-%d" % piece)
                spans.append(piece)
        field = b"Range: bytes=" + b",".join(texts)
        request = b"GET /many.bin HTTP/1.1\r\nHost: a\r\n" + field + b"\r\n\r\n"
        self.assertLessEqual(len(request), 1048576 + 4096)
        answers = split_answers(raw_exchange(self.server.port, [request]))
        self.assertEqual(len(answers), 1)
        status, fields, body = answers[0]
        self.assertEqual(status, 206)
        m = re.fullmatch(r"multipart/byteranges; boundary=([0-9a-f]{30})", fields["content-type"])
        self.assertTrue(m, fields)
        boundary = m.group(1).encode()
        size = b"/%d\r\nContent-Type: %s\r\n\r\n" % (len(content), CONTENT_TYPE.encode())
        want = b"\r\n".join(b"--" + boundary + b"\r\nContent-Range: bytes %d-%d" % (a, b) + size +
                             content[a:b + 1] for a, b in spans) + b"\r\n--" + boundary + b"--\r\n"
        self.assertEqual(int(fields["content-length"]), len(want))
        self.assertTrue(body == want, "the body differs from the reference")
        # The same over HTTPS, where every part's bytes are read into the writer's buffer.
        # (HTTP/2 cannot carry the field: its header compression takes no value this long.)
        with self.connect(tls=True) as s:
            s.sendall(request.replace(b"Host: a", b"Host: a\r\nConnection: close"))
            data = b""
            while True:
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                data += chunk
        answers = split_answers(data)
        self.assertEqual(answers[0][0], 206)
        boundary2 = answers[0][1]["content-type"].split("=", 1)[1].encode()
        self.assertNotEqual(boundary2, boundary)
        self.assertTrue(answers[0][2] == want.replace(boundary, boundary2), "HTTPS body differs")

    def test_preconditions_and_head_on_one_connection(self):
        # (method, extra fields, status, wanted fields (None: absent), body)
        cases = [
            ("GET", "If-None-Match: *\r\n", 304,
             {"content-type": None, "content-length": None, "accept-ranges": None}, b""),
            ("HEAD", "If-None-Match: *\r\n", 304, {"content-type": None, "content-length": None},
             b""),
            ("POST", "If-None-Match: *\r\nContent-Length: 0\r\n", 412,
             {"content-type": CONTENT_TYPE}, b""),
            ("GET", "If-None-Match: \"abc\"\r\n", 200, {"content-length": "4"}, SMALL),
            ("GET", "If-Match: \"abc\"\r\nRange: bytes=0-0\r\n", 412,
             {"content-range": None, "content-type": CONTENT_TYPE}, b""),
            ("GET", "If-Match: *\r\nRange: bytes=1-1\r\n", 206, {"content-range": "bytes 1-1/4"},
             b"b"),
            ("POST", "If-Range: \"x\"\r\nRange: bytes=2-2\r\nContent-Length: 0\r\n", 206,
             {"content-range": "bytes 2-2/4"}, b"c"),
            ("HEAD", "Range: bytes=1-2\r\n", 206,
             {"content-range": "bytes 1-2/4", "content-length": "2", "accept-ranges": "bytes"}, b""),
            ("HEAD", "Range: bytes=9-\r\n", 416,
             {"content-range": "bytes */4", "content-length": "33"}, b""),
            ("HEAD", "", 200, {"content-length": "4", "content-type": CONTENT_TYPE}, b""),
            ("GET", "If-Modified-Since: Sat, 01 Jan 2100 00:00:00 GMT\r\n", 200,
             {"content-length": "4"}, SMALL),
        ]
        requests = [("%s /small.bin HTTP/1.1\r\nHost: t\r\n%s\r\n" % (m, extra)).encode()
                    for m, extra, _, _, _ in cases]
        heads = [i for i, c in enumerate(cases) if c[0] == "HEAD"]
        answers = split_answers(raw_exchange(self.server.port, requests), heads)
        self.assertEqual(len(answers), len(cases))
        for (method, extra, status, want, body), (got_status, fields, got_body) in zip(cases,
                                                                                       answers):
            with self.subTest(method=method, fields=extra):
                self.assertEqual(got_status, status)
                for name, value in want.items():
                    self.assertEqual(fields.get(name), value, name)
                self.assertEqual(got_body, body)

    def connect(self, tls):
        """A client connection with a small receive buffer, so the server cannot run far ahead."""
        raw = socket.create_connection(
            ("127.0.0.1", self.server.tls_port if tls else self.server.port), timeout=20)
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        if not tls:
            return raw
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        return ctx.wrap_socket(raw)

    def test_file_shrinking_mid_body_ends_short_and_closes(self):
        size, cut = 64 * 1024 * 1024, 16 * 1024 * 1024
        content = (LARGE * (size // len(LARGE) + 1))[:size]
        path = os.path.join(self.server.dir, "files", "shrinking.bin")
        for tls in (False, True):
            with self.subTest(tls=tls):
                with open(path, "wb") as f:
                    f.write(content)
                with self.connect(tls) as conn:
                    conn.sendall(b"GET /shrinking.bin HTTP/1.1\r\nHost: t\r\n\r\n")
                    got = b""
                    while b"\r\n\r\n" not in got or len(got) < 512 * 1024:
                        got += conn.recv(65536)
                    head, body = got.split(b"\r\n\r\n", 1)
                    self.assertIn(b"Content-Length: %d" % size, head)
                    # Socket buffers hold a few MiB at most, far below the cut.
                    os.truncate(path, cut)
                    while True:
                        chunk = conn.recv(1024 * 1024)
                        if not chunk:
                            break
                        body += chunk
                self.assertLessEqual(len(body), cut)
                self.assertTrue(body == content[:len(body)], "body is not the file's first bytes")

if __name__ == "__main__":
    unittest.main()

"""HTTP/1.x conformance through the real binary over raw sockets (and curl where a client can
say it): bare LF line ends, the Host field rules, protocol versions and transfer codings, and
a body longer than its announced length closing the connection.

Every table pipelines a probe request behind its case: the probe is answered exactly when the
connection stays open after the case's answers."""
import os
import socket
import struct
import unittest
import zipfile

import harness
from test_http_platform import exchange, read_answers

CONFIG = """
Listen: "127.0.0.1:{port}"
LogLevel: 2
DirWhiteList: ["\\\\.txt$"]
SearchPaths:
  - Match: "^/"
    Search: ["{dir}/www"]
"""

PROBE = b"GET /f.txt HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n\r\n"
SMALL = b"small file\n"
INFLATED = b"".join(b"line %d of a member that deflates well\n" % i for i in range(5000))
ANNOUNCED = 1000  # the length the archive's records give the member "long.txt"


def write_pkz_with_short_length(path):
    """A ZIP with the deflated members "sound.txt" and "long.txt", both holding INFLATED; the
    local and central records of "long.txt" announce only ANNOUNCED uncompressed bytes."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("sound.txt", INFLATED)
        z.writestr("long.txt", INFLATED)
    with open(path, "rb") as f:
        raw = bytearray(f.read())
    for signature, size_at, name_at in [(b"PK\x03\x04", 22, 30), (b"PK\x01\x02", 24, 46)]:
        at = raw.find(signature)
        while at >= 0:
            if raw[at + name_at:at + name_at + 8] == b"long.txt":
                struct.pack_into("<I", raw, at + size_at, ANNOUNCED)
            at = raw.find(signature, at + 4)
    with open(path, "wb") as f:
        f.write(raw)


class Http1Conformance(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.Server(CONFIG)
        www = os.path.join(cls.server.dir, "www")
        os.makedirs(www)
        with open(os.path.join(www, "f.txt"), "wb") as f:
            f.write(SMALL)
        write_pkz_with_short_length(os.path.join(www, "members.pkz"))
        cls.server.start()
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def run_table(self, cases):
        """cases: (name, request bytes, [method per answer], [status per answer], whether the
        connection stays open for the probe)."""
        for name, request, methods, want, stays_open in cases:
            with self.subTest(name):
                answers = read_answers(exchange(self.port, request + PROBE),
                                       methods + ["GET"])
                got = [a[0] for a in answers]
                self.assertEqual(got, want + [200] if stays_open else want, answers)
                for method, (status, _, body) in zip(methods, answers):
                    if status == 200 and method == "GET":
                        self.assertEqual(body, SMALL)
        self.assertIsNone(self.server.proc.poll())

    def test_bare_lf_line_ends(self):
        g = ["GET"]
        self.run_table([
            ("bare LF throughout", b"GET /f.txt HTTP/1.1\nHost: a\n\n", g, [200], True),
            ("CRLF fields, bare LF empty line", b"GET /f.txt HTTP/1.1\r\nHost: a\r\n\n", g,
             [200], True),
            ("bare LF fields, CRLF empty line", b"GET /f.txt HTTP/1.1\nHost: a\n\r\n", g,
             [200], True),
            ("bare LF request line only", b"GET /f.txt HTTP/1.0\n\n", g, [200], False),
            ("HTTP/1.0 keep-alive", b"GET /f.txt HTTP/1.0\nConnection: keep-alive\n\n", g,
             [200], True),
            ("HEAD", b"HEAD /f.txt HTTP/1.1\nHost: a\n\n", ["HEAD"], [200], True),
            ("a length body", b"POST /f.txt HTTP/1.1\nHost: a\nContent-Length: 4\n\nabcd", g,
             [200], True),
            ("a chunked body", b"POST /f.txt HTTP/1.1\nHost: a\nTransfer-Encoding: chunked\n\n"
             b"3\r\nabc\r\n0\r\n\r\n", g, [200], True),
            ("two requests", b"GET /f.txt HTTP/1.1\nHost: a\n\nGET /no.txt HTTP/1.1\nHost: a\n\n",
             g * 2, [200, 404], True),
            ("bare CR ends the request line", b"GET /f.txt HTTP/1.1\rHost: a\r\n\r\n", g, [400],
             False),
            ("bare CR in a value among bare LF", b"GET /f.txt HTTP/1.1\nHost: a\nX: a\rb\n\n", g,
             [400], False),
            ("folded field with bare LF", b"GET /f.txt HTTP/1.1\nHost: a\nX: a\n b\n\n", g,
             [400], False),
        ])

    def test_host_rules(self):
        g = ["GET"]
        served = [
            ("IPv6 literal with a port", b"Host: [::1]:80\r\n"),
            ("registered name", b"Host: example.com\r\n"),
            ("port digits out of range", b"Host: a:99999\r\n"),
            ("IPv4 address", b"Host: 127.0.0.1:8080\r\n"),
            ("empty", b"Host:\r\n"),
        ]
        refused = [
            ("missing", b""),
            ("two of them", b"Host: a\r\nHost: a\r\n"),
            ("two, one of them empty", b"Host: a\r\nHost:\r\n"),
            ("a blank inside", b"Host: a b\r\n"),
            ("two colons", b"Host: a:b:c\r\n"),
            ("unclosed bracket", b"Host: [::1\r\n"),
            ("letter in the port", b"Host: x:8o\r\n"),
            ("IPv6 without brackets", b"Host: ::1\r\n"),
        ]
        cases = []
        for name, field in served:
            cases.append(("HTTP/1.1, " + name, b"GET /f.txt HTTP/1.1\r\n" + field + b"\r\n", g,
                          [200], True))
        for name, field in refused:
            cases.append(("HTTP/1.1, " + name, b"GET /f.txt HTTP/1.1\r\n" + field + b"\r\n", g,
                          [400], False))
        cases += [
            ("HTTP/1.0 without Host", b"GET /f.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
             g, [200], True),
            ("HTTP/1.0, two Host fields", b"GET /f.txt HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n",
             g, [400], False),
            ("HTTP/1.0, invalid Host", b"GET /f.txt HTTP/1.0\r\nHost: a b\r\n\r\n", g, [400],
             False),
            ("absolute target still needs Host", b"GET http://a/f.txt HTTP/1.1\r\n\r\n", g,
             [400], False),
        ]
        self.run_table(cases)
        # A refused request never reaches the handler, so the access log has no line for it.
        self.assertNotIn('"GET /f.txt HTTP/1.1" 400', self.server.stderr())

    def test_host_with_curl(self):
        for args, want in [([], "200"), (["-H", "Host:"], "400"), (["-H", "Host: a b"], "400"),
                           (["-H", "Host: [::1]:80"], "200"), (["--http1.0", "-H", "Host:"], "200")]:
            with self.subTest(args):
                p = harness.curl("-o", os.devnull, "-w", "%{http_code}", *args,
                                 self.server.url("/f.txt"))
                self.assertEqual(p.stdout.decode(), want, p.stderr)

    def test_versions(self):
        g = ["GET"]
        self.run_table([
            ("HTTP/1.2 as HTTP/1.1", b"GET /f.txt HTTP/1.2\r\nHost: a\r\n\r\n", g, [200], True),
            ("HTTP/1.9 as HTTP/1.1, pipelined", b"GET /f.txt HTTP/1.9\r\nHost: a\r\n\r\n"
             b"HEAD /f.txt HTTP/1.5\r\nHost: a\r\n\r\n", ["GET", "HEAD"], [200, 200], True),
            ("HTTP/1.2 without Host", b"GET /f.txt HTTP/1.2\r\n\r\n", g, [400], False),
            ("HTTP/1.2 asking to close", b"GET /f.txt HTTP/1.2\r\nHost: a\r\n"
             b"Connection: close\r\n\r\n", g, [200], False),
            ("HTTP/2.0", b"GET /f.txt HTTP/2.0\r\nHost: a\r\n\r\n", g, [505], False),
            ("HTTP/3.1 without Host", b"GET /f.txt HTTP/3.1\r\n\r\n", g, [505], False),
            ("the cleartext HTTP/2 preface", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", g, [505],
             False),
            ("HTTP/0.9", b"GET /f.txt HTTP/0.9\r\n\r\n", g, [400], False),
            ("not digits", b"GET /f.txt HTTP/1.x\r\nHost: a\r\n\r\n", g, [400], False),
        ])
        # The answer and the access line name the version served.
        raw = exchange(self.port, b"GET /f.txt?v=1.7 HTTP/1.7\r\nHost: a\r\nConnection: close\r\n\r\n")
        self.assertTrue(raw.startswith(b"HTTP/1.1 200 OK\r\n"), raw)
        self.assertTrue(self.server.wait_for_stderr('"GET /f.txt?v=1.7 HTTP/1.1" 200'),
                        self.server.stderr())
        raw = exchange(self.port, b"GET /f.txt HTTP/2.0\r\n\r\n")
        self.assertTrue(raw.startswith(b"HTTP/1.1 505 HTTP Version Not Supported\r\n"), raw)
        self.assertIn(b"\r\nConnection: close\r\n", raw)

    def test_transfer_codings(self):
        p = ["POST"]
        post = b"POST /f.txt HTTP/1.1\r\nHost: a\r\n"
        body = b"\r\n3\r\nabc\r\n0\r\n\r\n"
        self.run_table([
            ("chunked", post + b"Transfer-Encoding: chunked\r\n" + body, p, [200], True),
            ("chunked in capitals", post + b"Transfer-Encoding: CHUNKED\r\n" + body, p, [200],
             True),
            ("gzip alone", post + b"Transfer-Encoding: gzip\r\n" + body, p, [501], False),
            ("chunked, then gzip", post + b"Transfer-Encoding: chunked, gzip\r\n" + body, p,
             [501], False),
            ("gzip, then chunked", post + b"Transfer-Encoding: gzip, chunked\r\n" + body, p,
             [501], False),
            ("an unknown coding in its own field", post + b"Transfer-Encoding: x-foo\r\n"
             b"Transfer-Encoding: chunked\r\n" + body, p, [501], False),
            ("chunked twice", post + b"Transfer-Encoding: chunked, chunked\r\n" + body, p, [400],
             False),
            ("with a length too", post + b"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n"
             + body, p, [400], False),
            # HTTP/1.0 cannot frame a chunked body reliably: the connection ends after it.
            ("HTTP/1.0 chunked, keep-alive asked", b"POST /f.txt HTTP/1.0\r\nConnection: "
             b"keep-alive\r\nTransfer-Encoding: chunked\r\n" + body, p, [200], False),
            ("HTTP/1.0 with a length, keep-alive asked", b"POST /f.txt HTTP/1.0\r\nConnection: "
             b"keep-alive\r\nContent-Length: 3\r\n\r\nabc", p, [200], True),
        ])
        raw = exchange(self.port, post + b"Transfer-Encoding: gzip\r\n\r\n")
        self.assertTrue(raw.startswith(b"HTTP/1.1 501 Not Implemented\r\n"), raw)
        self.assertIn(b"\r\nConnection: close\r\n", raw)

    def test_inflated_member_longer_than_announced(self):
        get = b"GET /%s HTTP/1.1\r\nHost: a\r\n\r\n"
        get10 = b"GET /%s HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
        cases = [
            ("sound member", get % b"sound.txt", len(INFLATED), True),
            ("longer than announced", get % b"long.txt", ANNOUNCED, False),
            ("longer than announced, HTTP/1.0 keep-alive", get10 % b"long.txt", ANNOUNCED, False),
            ("HEAD sends no body to cut", b"HEAD /long.txt HTTP/1.1\r\nHost: a\r\n\r\n", 0,
             True),
        ]
        for name, request, length, stays_open in cases:
            with self.subTest(name):
                method = "HEAD" if request.startswith(b"HEAD") else "GET"
                answers = read_answers(exchange(self.port, request + PROBE), [method, "GET"])
                status, fields, body = answers[0]
                self.assertEqual(status, 200)
                self.assertNotIn("content-encoding", fields)
                self.assertEqual(body, INFLATED[:length])
                self.assertEqual([a[0] for a in answers[1:]], [200] if stays_open else [])
        # curl sees the whole announced body, and needs a new connection for the next URL.
        for path, connects in [("/sound.txt", "1 0 "), ("/long.txt", "1 1 ")]:
            with self.subTest(curl=path):
                p = harness.curl("-w", "%{num_connects} ", "-o", os.devnull,
                                 self.server.url(path), "-o", os.devnull, self.server.url(path))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stdout.decode(), connects)
                p = harness.curl(self.server.url(path))
                self.assertEqual(p.stdout, INFLATED if path == "/sound.txt" else INFLATED[:ANNOUNCED])

    def test_bare_lf_answered_while_the_client_waits(self):
        # The client neither closes nor sends more: the answer must come all the same.
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(b"GET /f.txt HTTP/1.1\nHost: x\n\n")
            got = b""
            while not got.endswith(SMALL):
                chunk = s.recv(4096)
                self.assertTrue(chunk, got)
                got += chunk
            self.assertTrue(got.startswith(b"HTTP/1.1 200 OK\r\n"), got)
        self.assertTrue(self.server.wait_for_stderr('"GET /f.txt HTTP/1.1" 200'))


if __name__ == "__main__":
    unittest.main()

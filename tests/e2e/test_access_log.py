"""The access log end to end: the exact line for each kind of answer, written once per request
that reaches the handler, and none below LogLevel 2."""
import os
import re
import socket
import unittest

import harness
from test_serving import curl_fetch, make_pkz, split_response, start_with_tls, text

CONFIG = """
Listen: "127.0.0.1:{port}"
ListenTLS: "127.0.0.1:{tls_port}"
CertFile: "{dir}/cert.pem"
KeyFile: "{dir}/key.pem"
RefererCheck: "^(|http://r/)$"
LogLevel: %d
LogTimeStamps: %s
SearchPaths:
  - Match: "^/game/"
    Search: ["{dir}/game"]
"""


def start(level, stamps=False):
    server = harness.Server(CONFIG % (level, "true" if stamps else "false"))
    harness.make_cert(server.dir)
    os.makedirs(os.path.join(server.dir, "game"))
    members = make_pkz(os.path.join(server.dir, "game", "media.pkz"), [
        ("packed.txt", text(100000), True),
        ("big.bin", os.urandom(3 << 20), False),
    ])
    start_with_tls(server)
    return server, members


def exchange(port, request):
    """Sends one raw request; returns (the client's "address:port", everything received)."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        local = "%s:%d" % s.getsockname()
        s.sendall(request)
        got = b""
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                return local, got
            got += chunk


ACCESS_LINE = re.compile(r' "[A-Z]+ \S* HTTP/[012.]+" -?\d+ ')


def access_lines(server):
    return [l for l in server.stderr().splitlines() if ACCESS_LINE.search(l)]


class AccessLog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, cls.members = start(2)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def expect_line(self, line):
        self.assertTrue(self.server.wait_for_stderr(line + "\n", timeout=10),
                        "missing line %r in:\n%s" % (line, self.server.stderr()))

    def test_lines(self):
        packed = self.members["packed.txt"]
        rows = [
            ("not found, no Referer or User-Agent",
             b"GET /game/none HTTP/1.1\r\nHost: h1\r\nConnection: close\r\n\r\n",
             'HOST h1 "GET /game/none HTTP/1.1" 404 0 "-" "" ""'),
            ("member as gzip, quote in the agent",
             b"GET /game/packed.txt HTTP/1.1\r\nHost: h2\r\nAccept-Encoding: gzip\r\n"
             b"Referer: http://r/\r\nUser-Agent: a \"quoted\" agent\r\nConnection: close\r\n\r\n",
             'HOST h2 "GET /game/packed.txt HTTP/1.1" 200 %d "gzip" "http://r/" '
             '"a "quoted" agent"' % (packed.size + 18)),
            ("HEAD: the length of the body not sent",
             b"HEAD /game/packed.txt HTTP/1.1\r\nHost: h3\r\nAccept-Encoding: gzip\r\n"
             b"Connection: close\r\n\r\n",
             'HOST h3 "HEAD /game/packed.txt HTTP/1.1" 200 %d "gzip" "" ""' % (packed.size + 18)),
            ("target as sent, query kept; HTTP/1.0 without Host",
             b"GET /game/packed.txt?a=%41&b HTTP/1.0\r\n\r\n",
             'HOST  "GET /game/packed.txt?a=%%41&b HTTP/1.0" 200 %d "-" "" ""' % packed.filelen),
            ("refused by the Referer check",
             b"GET /game/packed.txt HTTP/1.1\r\nHost: h5\r\nReferer: http://bad/\r\n\r\n",
             'HOST h5 "GET /game/packed.txt HTTP/1.1" 403 0 "-" "http://bad/" ""'),
            ("any method",
             b"BREW /game/none HTTP/1.1\r\nHost: h6\r\nUser-Agent: pot\r\n"
             b"Connection: close\r\n\r\n",
             'HOST h6 "BREW /game/none HTTP/1.1" 404 0 "-" "" "pot"'),
        ]
        for name, request, line in rows:
            with self.subTest(row=name):
                local, _ = exchange(self.server.port, request)
                self.expect_line(line.replace("HOST", local, 1))

    def test_unclean_path_is_not_logged(self):
        local, raw = exchange(self.server.port, b"GET /game/../game/x HTTP/1.1\r\nHost: h\r\n"
                                                b"Connection: close\r\n\r\n")
        self.assertEqual(split_response(raw)[0], 301)
        # A later request's line shows that the earlier one had its chance to be logged.
        local2, _ = exchange(self.server.port,
                             b"GET /game/after HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
        self.expect_line('%s h "GET /game/after HTTP/1.1" 404 0 "-" "" ""' % local2)
        self.assertNotIn("/game/../game/x", self.server.stderr())

    def test_http2_line(self):
        status, _, _ = curl_fetch(self.server, "/game/packed.txt", "2",
                                  [("Accept-Encoding", "deflate"), ("User-Agent", "h2-client")])
        self.assertEqual(status, 200)
        want = re.compile(r'^127\.0\.0\.1:\d+ 127\.0\.0\.1:%d "GET /game/packed\.txt HTTP/2\.0" '
                          r'200 %d "deflate" "" "h2-client"$'
                          % (self.server.tls_port, self.members["packed.txt"].size))
        logged = harness.wait_until(lambda: any(want.match(l) for l in access_lines(self.server)))
        self.assertTrue(logged, self.server.stderr())

    def test_large_member_byte_exact_with_the_log_on(self):
        # The log hides the zero-copy path: the member goes through reads and writes.
        with open(os.path.join(self.server.dir, "game", "media.pkz"), "rb") as f:
            raw = f.read()
        m = self.members["big.bin"]
        local, got = exchange(self.server.port,
                              b"GET /game/big.bin HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n")
        status, fields, body = split_response(got)
        self.assertEqual((status, fields["content-length"]), (200, str(m.size)))
        self.assertEqual(body, raw[m.offset:m.offset + m.size])
        self.expect_line('%s b "GET /game/big.bin HTTP/1.1" 200 %d "-" "" ""' % (local, m.size))


class Levels(unittest.TestCase):
    def test_level_one_logs_no_requests(self):
        server, _ = start(1)
        self.addCleanup(server.stop)
        for path in ("/game/packed.txt", "/game/none"):
            exchange(server.port, b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
        self.assertEqual(access_lines(server), [])
        self.assertNotIn("/game/none", server.stderr())

    def test_time_stamps_lead_the_line(self):
        server, _ = start(2, stamps=True)
        self.addCleanup(server.stop)
        local, _ = exchange(server.port, b"GET /game/none HTTP/1.0\r\n\r\n")
        line = ' %s  "GET /game/none HTTP/1.0" 404 0 "-" "" ""\n' % local
        self.assertTrue(server.wait_for_stderr(line, timeout=10), server.stderr())
        stamped = [l for l in server.stderr().splitlines() if local in l]
        self.assertRegex(stamped[0], r'^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d %s ' % re.escape(local))


if __name__ == "__main__":
    unittest.main()

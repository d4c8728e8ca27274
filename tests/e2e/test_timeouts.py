"""The opt-in time-outs against the real binary: IdleTimeout (after accept, between
keep-alive requests, an HTTP/2 connection with no open stream: GOAWAY, then the close),
HeaderTimeout (an unfinished header block, over HTTP/1.1 and HTTP/2; the input read after a
refusal) and
HandshakeTimeout (TLS). Each closes without an answer, well within a generous bound; a slow
download that keeps reading is never cut. Without the keys nothing is cut."""
import hashlib
import os
import socket
import ssl
import subprocess
import time
import unittest

import harness

BIG = os.urandom(3 * 1024 * 1024)
CONFIG = harness.PLAIN_LISTENER + harness.TLS_LISTENER + "%s\n" + harness.search_all("data")
LIMITS = "IdleTimeout: 1s\nHeaderTimeout: 1s\nHandshakeTimeout: 1s\n"
BOUND = 15  # seconds a closed connection may take to show, on a loaded machine


def closed_within(s, bound=BOUND):
    """Reads until the server closes; (everything it sent, seconds it took) or None."""
    s.settimeout(bound)
    start, data = time.monotonic(), b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data, time.monotonic() - start
            data += chunk
    except socket.timeout:
        return None
    except ConnectionResetError:
        return data, time.monotonic() - start


def goaway_codes(data):
    """The error codes of the GOAWAY frames in a run of HTTP/2 frames."""
    codes = []
    while len(data) >= 9:
        length = int.from_bytes(data[:3], "big")
        if data[3] == 7:
            codes.append(int.from_bytes(data[13:17], "big"))
        data = data[9 + length:]
    return codes


PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"
# HEADERS on stream 1 with END_STREAM but not END_HEADERS: GET https /, and no CONTINUATION.
OPEN_HEADERS = b"\x00\x00\x03\x01\x01\x00\x00\x00\x01" + b"\x82\x87\x84"


class Timeouts(harness.PakSiteCase):
    PREFIX = "vessard-timeouts-e2e-"
    MEMBERS = [("big.bin", BIG), ("s.txt", b"small")]

    def start(self, limits):
        server = self.serve(CONFIG % limits, wait_tls=True)
        self.assertTrue(harness.wait_for_port(server.port, server.proc))
        return server

    def test_http1_connections(self):
        server = self.start(LIMITS)
        rows = [
            ("idle after accept", b"", b""),
            ("idle after a keep-alive answer", b"GET /s.txt HTTP/1.1\r\nHost: x\r\n\r\n",
             b"small"),
            ("unfinished header block", b"GET /s.txt HTTP/1.1\r\nHost: x\r\n", b""),
            ("a large unfinished block", b"GET / HTTP/1.1\r\nX: " + b"a" * 200000, b""),
        ]
        for name, send, ends_with in rows:
            with self.subTest(name):
                s = socket.create_connection(("127.0.0.1", server.port))
                s.sendall(send)
                got = closed_within(s)
                s.close()
                self.assertIsNotNone(got, "still open after %ds" % BOUND)
                data, took = got
                self.assertTrue(data.endswith(ends_with), data[-80:])
                self.assertGreater(took, 0.5)
        self.assertTrue(server.proc.poll() is None)

    def test_input_after_a_refusal_is_read_for_header_timeout(self):
        server = self.start(LIMITS)
        s = socket.create_connection(("127.0.0.1", server.port))
        s.sendall(b"GET / HTTP/1.1\r\nBad\r\n\r\n")
        data, _ = closed_within(s)  # the answer, then the server's end of sending
        self.assertTrue(data.endswith(b"400 Bad Request"))
        # The server reads on, dropping what comes, until HeaderTimeout; then the socket is
        # gone and what is sent is refused.
        start = time.monotonic()
        with self.assertRaises(OSError):
            while time.monotonic() - start < BOUND:
                s.sendall(b"more input ")
                time.sleep(0.05)
        self.assertGreater(time.monotonic() - start, 0.5)
        s.close()

    def test_tls_handshake_and_http2_idle(self):
        server = self.start(LIMITS)
        s = socket.create_connection(("127.0.0.1", server.tls_port))
        got = closed_within(s)
        s.close()
        self.assertEqual(got[0] if got else None, b"", "a silent TLS client is closed")
        # (The harness's own probe of the port left an "EOF" line before this one.)
        self.assertTrue(server.wait_for_stderr(": timed out\n", 10), server.stderr())
        self.assertRegex(server.stderr(), r"http: TLS handshake error from 127\.0\.0\.1:\d+: timed out")

        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        context.set_alpn_protocols(["h2"])
        # HTTP/2: idle with no stream (GOAWAY NO_ERROR), and a header block that never ends
        # (GOAWAY PROTOCOL_ERROR), each then closed.
        for name, send, code in [("idle", PREFACE, 0), ("header block", PREFACE + OPEN_HEADERS, 1)]:
            with self.subTest(name):
                raw = socket.create_connection(("127.0.0.1", server.tls_port))
                with context.wrap_socket(raw) as t:
                    self.assertEqual(t.selected_alpn_protocol(), "h2")
                    t.sendall(send)
                    got = closed_within(t)
                self.assertIsNotNone(got, "closed")
                self.assertEqual(goaway_codes(got[0]), [code])

    def test_a_slow_download_is_never_cut(self):
        server = self.start(LIMITS)
        for url, extra in [(server.url("/big.bin"), []),
                           (server.url("/big.bin", tls=True), ["-k", "--http2"])]:
            with self.subTest(url):
                out = subprocess.run(["curl", "-sS", "--limit-rate", "1M", "--max-time", "60"] +
                                     extra + [url], capture_output=True, timeout=90)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(hashlib.sha256(out.stdout).digest(),
                                 hashlib.sha256(BIG).digest())

    def test_without_the_keys_nothing_is_cut(self):
        server = self.start("")
        s = socket.create_connection(("127.0.0.1", server.port))
        s.sendall(b"GET /s.txt HTTP/1.1\r\nHost: x\r\n")
        self.assertIsNone(closed_within(s, 3))
        s.close()


if __name__ == "__main__":
    unittest.main()

"""The admin listener against the real binary: /healthz, and /metrics read with a real
Prometheus text parser; the counters follow what the content listeners answered over HTTP/1.x
and HTTP/2 (the router's own answers and refusals included), the catalogue figures follow a
rebuild, and nothing of the admin listener reaches the router or the access log."""
import os
import socket
import subprocess
import sys
import time
import unittest

import harness
from archives import write_pak

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:  # an interpreter of its own, beside Debian's python3-prometheus-client
    sys.path.append("/usr/lib/python3/dist-packages")
    from prometheus_client.parser import text_string_to_metric_families

CONFIG = (harness.PLAIN_LISTENER + harness.TLS_LISTENER + "AdminListen: 127.0.0.1:%d\nLogLevel: 2\n"
          + harness.search_all("data"))


def exchange(port, request, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        return harness.read_until_closed(s)


def samples(port):
    """{(name, frozenset of labels): value} from one scrape, through the real parser."""
    raw = exchange(port, b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
    head, _, body = raw.partition(b"\r\n\r\n")
    assert b"Content-Type: text/plain; version=0.0.4" in head, head
    out = {}
    for family in text_string_to_metric_families(body.decode()):
        for s in family.samples:
            out[(s.name, frozenset(s.labels.items()))] = s.value
    return out


def value(scrape, name, **labels):
    return scrape.get((name, frozenset(labels.items())), 0)


class Admin(harness.PakSiteCase):
    PREFIX = "vessard-admin-e2e-"
    MEMBERS = [("one.txt", b"1" * 1000), ("two.txt", b"2" * 2000)]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.admin = harness.free_port()
        cls.server = harness.Server(CONFIG % cls.admin, directory=cls.dir)
        cls.server.start()
        assert harness.wait_for_port(cls.admin, cls.server.proc)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        super().tearDownClass()

    def test_health_and_other_paths(self):
        rows = [
            (b"GET /healthz HTTP/1.1\r\n\r\n", b"HTTP/1.1 200 OK", b"ok\n"),
            (b"GET /healthz HTTP/1.0\r\n\r\n", b"HTTP/1.1 200 OK", b"ok\n"),
            (b"HEAD /healthz HTTP/1.1\r\n\r\n", b"HTTP/1.1 200 OK", b""),
            (b"GET /one.txt HTTP/1.1\r\n\r\n", b"HTTP/1.1 404 Not Found", b"404 page not found\n"),
            (b"GET /../healthz HTTP/1.1\r\n\r\n", b"HTTP/1.1 404 Not Found",
             b"404 page not found\n"),
            (b"POST /healthz HTTP/1.1\r\n\r\n", b"HTTP/1.1 405 Method Not Allowed",
             b"405 method not allowed\n"),
            (b"\x16\x03\x01\r\n\r\n", b"HTTP/1.1 400 Bad Request", b"400 Bad Request\n"),
        ]
        for request, status, body in rows:
            with self.subTest(request=request):
                head, _, got = exchange(self.admin, request).partition(b"\r\n\r\n")
                self.assertEqual(head.split(b"\r\n")[0], status)
                self.assertEqual(got, body)
        # The content listener knows no /healthz of its own: it is looked up like any name.
        self.assertIn(b" 404 ", exchange(self.server.port, b"GET /healthz HTTP/1.0\r\n\r\n"))

    def test_counters_follow_the_answers(self):
        before = samples(self.admin)
        log_lines = self.server.stderr().count("\n")
        plain = [("/one.txt", 200, 1000), ("/two.txt", 200, 2000), ("/none", 404, 0),
                 ("/a/../one.txt", 301, 0)]
        for path, status, _ in plain:
            r = harness.curl("--path-as-is", "-o", "/dev/null", "-w", "%{http_code}",
                             self.server.url(path))
            self.assertEqual(r.stdout.decode(), str(status))
        # A request the server refuses before any handler: 400 from the session itself.
        self.assertIn(b" 400 ", exchange(self.server.port, b"GET / HTTP/1.1\r\nBad\r\n\r\n"))
        r = harness.curl("-k", "--http2", "-o", "/dev/null", "-w", "%{http_version}",
                         self.server.url("/two.txt", tls=True))
        self.assertEqual(r.stdout, b"2")
        # A connection held open shows in the gauge.
        held = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
        held.sendall(b"GET /one.txt HTTP/1.1\r\nHost: x\r\n\r\n")
        held.recv(65536)

        def delta(name, **labels):
            return value(after, name, **labels) - value(before, name, **labels)

        # An answer is counted once its last bytes are handed to the socket, a moment after
        # the client may have read them.
        deadline = time.monotonic() + 10
        while True:
            after = samples(self.admin)
            if (delta("vessard_requests_total", code="200", proto="HTTP/1.1") >= 3
                    or time.monotonic() > deadline):
                break
            time.sleep(0.02)
        held.close()

        self.assertEqual(delta("vessard_requests_total", code="200", proto="HTTP/1.1"), 3)
        self.assertEqual(delta("vessard_requests_total", code="404", proto="HTTP/1.1"), 1)
        self.assertEqual(delta("vessard_requests_total", code="301", proto="HTTP/1.1"), 1)
        self.assertEqual(delta("vessard_requests_total", code="400", proto="HTTP/1.1"), 1)
        self.assertEqual(delta("vessard_requests_total", code="200", proto="HTTP/2.0"), 1)
        self.assertEqual(delta("vessard_response_body_bytes_total", proto="HTTP/2.0"), 2000)
        # Three members, and the refusal's body; the 404 and the 301 carry none.
        plain_bytes = delta("vessard_response_body_bytes_total", proto="HTTP/1.1")
        self.assertEqual(plain_bytes, 4000 + len(b"400 Bad Request"))
        self.assertGreaterEqual(value(after, "vessard_connections_open", proto="HTTP/1.x"), 1)
        self.assertEqual(value(after, "vessard_catalog_members"), 2)
        self.assertEqual(value(after, "vessard_catalog_archives"), 1)
        # Scrapes are not in the access log: only the requests that reached the handler added
        # lines (not the router's 301, nor the refusal).
        self.assertEqual(self.server.stderr().count("\n") - log_lines, 5)
        self.assertNotIn("/metrics", self.server.stderr())

    def test_generation_follows_the_archives(self):
        first = samples(self.admin)
        generation = [dict(k[1])["generation"] for k in first if k[0] == "vessard_catalog_info"]
        self.assertEqual(len(generation), 1)
        path = os.path.join(self.dir, "data", "b.pak")
        write_pak(path, [("three.txt", b"3")])
        self.addCleanup(os.remove, path)
        rebuilds = value(first, "vessard_rebuilds_total")
        self.server.signal()
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            now = samples(self.admin)
            if value(now, "vessard_rebuilds_total") == rebuilds + 1:
                break
            time.sleep(0.05)
        self.assertEqual(value(now, "vessard_rebuilds_total"), rebuilds + 1)
        self.assertEqual(value(now, "vessard_catalog_archives"), 2)
        self.assertEqual(value(now, "vessard_catalog_members"), 3)
        self.assertNotIn(("vessard_catalog_info", frozenset({("generation", generation[0])})), now)
        self.assertGreaterEqual(value(now, "vessard_catalog_built_timestamp_seconds"),
                                value(first, "vessard_catalog_built_timestamp_seconds"))


if __name__ == "__main__":
    unittest.main()

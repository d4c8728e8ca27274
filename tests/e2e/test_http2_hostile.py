"""HTTP/2 against hostile clients, end to end over loopback TLS with a bare frame client: the
header-list size the server advertises holds however often HPACK references one entry, and the
memory that such clients make the server hold stays bounded.

Memory is checked as growth of the server's resident size over a baseline taken once it has
served a first request. The debug build runs under AddressSanitizer, whose quarantine keeps
freed memory resident; the server runs with the quarantine turned off, so the growth is what it
really holds.
"""
import os
import unittest

import h2raw
import harness

CONFIG = """\
ListenTLS: "127.0.0.1:{tls_port}"
CertFile: "{dir}/cert.pem"
KeyFile: "{dir}/key.pem"
DirWhiteList: ["."]
SearchPaths:
  - Match: "^/"
    Search: ["{dir}/files"]
"""

MiB = 1024 * 1024
# Resident growth allowed for the four hostile connections of each case.
GROWTH_BOUND = 64 * MiB
LOW_QUARANTINE = {"ASAN_OPTIONS": "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}


def start(files):
    server = harness.Server(CONFIG, wait_tls=True, env=LOW_QUARANTINE)
    harness.make_cert(server.dir)
    root = os.path.join(server.dir, "files")
    os.makedirs(root)
    for name, body in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(body)
    return server.start()


def served(client, stream, path):
    """Requests path on stream and returns the answer's status."""
    client.request(stream, path)
    got = client.wait_for(h2raw.HEADERS, stream)
    return got and h2raw.status_of(got[3])


def amplified_block(references):
    """A request whose one 4,000-byte field enters the HPACK table and is then referenced
    `references` times: about one byte on the wire for 4,033 counted bytes each time."""
    first_dynamic = 62
    return (h2raw.request_fields("/small.txt")
            + h2raw.literal("x-big", "v" * 4000, indexed=True)
            + h2raw.integer(first_dynamic, 7, 0x80) * references)


class HeaderListSize(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = start({"small.txt": b"small\n"})

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_block_past_the_limit_gets_431_and_the_connection_goes_on(self):
        rows = [
            # name, references to the 4,033-byte entry, the status wanted
            ("under the limit", 200, "200"),
            ("just past the limit", 262, "431"),
            ("140,000 references (141 KiB on the wire)", 140000, "431"),
        ]
        client = h2raw.Client(self.server.tls_port)
        try:
            stream = 1
            for name, references, want in rows:
                with self.subTest(name):
                    client.send_header_block(stream, amplified_block(references))
                    got = client.wait_for(h2raw.HEADERS, stream)
                    self.assertIsNotNone(got, "no answer")
                    self.assertEqual(h2raw.status_of(got[3]), want)
                    if want == "431":
                        self.assertTrue(got[1] & h2raw.END_STREAM, "431 has no body")
                stream += 2
            self.assertEqual(served(client, stream, "/small.txt"), "200")
        finally:
            client.close()

    def test_four_amplifying_connections_hold_little_memory(self):
        client = h2raw.Client(self.server.tls_port)
        self.assertEqual(served(client, 1, "/small.txt"), "200")
        client.close()
        baseline = self.server.resident_bytes()
        clients = [h2raw.Client(self.server.tls_port) for _ in range(4)]
        try:
            for c in clients:
                c.send_header_block(1, amplified_block(140000))
            for c in clients:
                got = c.wait_for(h2raw.HEADERS, 1)
                self.assertIsNotNone(got)
                self.assertEqual(h2raw.status_of(got[3]), "431")
            growth = self.server.resident_bytes() - baseline
            self.assertLess(growth, GROWTH_BOUND, "grew by %.1f MiB" % (growth / MiB))
        finally:
            for c in clients:
                c.close()


if __name__ == "__main__":
    unittest.main()

"""HTTP/2 against hostile clients, end to end over loopback TLS with a bare frame client: the
header-list size the server advertises holds however often HPACK references one entry, a stream
opened below one already used ends the connection, and the memory that such clients make the
server hold stays bounded.

Memory is checked as growth of the server's resident size over a baseline taken once it has
served a first request. The debug build runs under AddressSanitizer, whose quarantine keeps
freed memory resident; the server runs with the quarantine turned off, so the growth is what it
really holds.
"""
import os
import unittest

import h2raw
import harness
from archives import write_pak

CONFIG = harness.TLS_LISTENER + harness.loose_files("files")

MiB = 1024 * 1024
# Resident growth allowed for the four hostile connections of each case.
GROWTH_BOUND = 64 * MiB
# How many streams of one connection the server answers at once.
STREAMS_ANSWERED_AT_ONCE = 16
LOW_QUARANTINE = {"ASAN_OPTIONS": "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}


def start(files, members=()):
    """A server over loose files and a PAK (pak0.pak) of the given members."""
    server = harness.Server(CONFIG, wait_tls=True, env=LOW_QUARANTINE)
    harness.make_cert(server.dir)
    root = os.path.join(server.dir, "files")
    harness.write_files(root, files)
    if members:
        write_pak(os.path.join(root, "pak0.pak"), members)
    return server.start()


def small_file_server():
    return start({"small.txt": b"small\n"})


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


class HeaderListSize(harness.ClassServerCase):
    start_server = staticmethod(small_file_server)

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


class ZeroWindow(harness.ClassServerCase):
    """Streams that never get a flow-control window: answers are read only as the window lets
    them go, and a connection's waiting streams hold neither files nor buffers."""
    BODY = bytes((i * 13 + i // 4099) % 256 for i in range(512 * 1024))
    STREAMS = 100

    @classmethod
    def start_server(cls):
        return start({"small.txt": b"small\n", "loose.bin": cls.BODY},
                     members=[("member.bin", cls.BODY)])

    def stalled_connection(self):
        """A connection with a zero stream window whose streams ask for loose files and
        archive members in turn; returns it once every answer head is in."""
        c = h2raw.Client(self.server.tls_port,
                         settings=((h2raw.SETTINGS_INITIAL_WINDOW_SIZE, 0),))
        ids = [2 * i + 1 for i in range(self.STREAMS)]
        for n, stream in enumerate(ids):
            c.request(stream, "/loose.bin" if n % 2 else "/member.bin")
        # Sixteen streams are being answered and show their heads; the rest wait their turn.
        while len(c.statuses) < STREAMS_ANSWERED_AT_ONCE:
            self.assertIsNotNone(c.read_frame())
        return c, ids

    def test_four_stalled_connections_hold_bounded_memory_and_descriptors(self):
        client = h2raw.Client(self.server.tls_port)
        self.assertEqual(served(client, 1, "/small.txt"), "200")
        client.close()
        base_rss, base_fds = self.server.resident_bytes(), self.server.descriptors()
        connections = []
        try:
            for _ in range(4):
                connections.append(self.stalled_connection())
            growth = self.server.resident_bytes() - base_rss
            fds = self.server.descriptors() - base_fds
            self.assertLess(growth, GROWTH_BOUND, "grew by %.1f MiB" % (growth / MiB))
            # Four client sockets, and at most 16 open files per connection.
            self.assertLess(fds, 200, "%d more descriptors" % fds)

            # Once the window opens, every stream gets its whole answer, waiting ones too.
            c, ids = connections[0]
            received = {stream: bytearray() for stream in ids}
            c.send(h2raw.settings_frame(((h2raw.SETTINGS_INITIAL_WINDOW_SIZE, 1 << 30),))
                   + h2raw.window_update(0, 1 << 30))
            ended = set()
            while len(ended) < len(ids):
                got = c.read_frame()
                if got[0] == h2raw.DATA:
                    received[got[2]] += got[3]
                    if got[1] & h2raw.END_STREAM:
                        ended.add(got[2])
                elif got[0] == h2raw.RST_STREAM:
                    self.fail("stream %d reset" % got[2])
            for stream in ids:
                self.assertEqual(c.statuses[stream], "200")
                self.assertTrue(received[stream] == self.BODY,
                                "stream %d: %d bytes" % (stream, len(received[stream])))
        finally:
            for c, _ in connections:
                c.close()


class StreamOrder(harness.ClassServerCase):
    start_server = staticmethod(small_file_server)

    def test_headers_on_a_lower_new_stream_id_end_the_connection(self):
        client = h2raw.Client(self.server.tls_port)
        try:
            self.assertEqual(served(client, 5, "/small.txt"), "200")
            client.request(3, "/small.txt")
            got = client.wait_for(h2raw.GOAWAY)
            self.assertIsNotNone(got, "no GOAWAY")
            self.assertEqual(h2raw.error_code(got[3], h2raw.GOAWAY), h2raw.PROTOCOL_ERROR)
            self.assertEqual(int.from_bytes(got[3][:4], "big"), 5, "last stream id")
        finally:
            client.close()

    def test_trailers_on_an_open_lower_stream_still_pass(self):
        client = h2raw.Client(self.server.tls_port)
        try:
            client.request(1, "/small.txt", end_stream=False)
            client.send(h2raw.frame(h2raw.DATA, 0, 1, b"body"))
            self.assertEqual(served(client, 3, "/small.txt"), "200")
            client.send_header_block(1, h2raw.literal("x-trailer", "t"))
            self.assertEqual(served(client, 5, "/small.txt"), "200")
            self.assertEqual(client.statuses.get(1), "200")
            self.assertEqual(client.goaways, [])
        finally:
            client.close()


if __name__ == "__main__":
    unittest.main()

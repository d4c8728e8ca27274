"""Process lifecycle through the real binary: hang-up signals queued in one place, rebuilds
that never pause answers in progress, and the signals that end the process.

A slow catalogue is one large PAK directory hard-linked under many names: every name is
indexed afresh at every build, which takes long enough to send signals while it runs."""
import os
import signal
import socket
import tempfile
import threading
import time
import unittest

import harness
from archives import write_pak

ENTRIES = 44096
COPIES = 40


def make_slow_directory(directory):
    os.makedirs(directory)
    first = os.path.join(directory, "s0.pak")
    write_pak(first, [(b"m%06d" % i, b"") for i in range(ENTRIES)])
    for i in range(1, COPIES):
        os.link(first, os.path.join(directory, "s%d.pak" % i))


CONFIG = """Listen: "127.0.0.1:{port}"
LogLevel: 1
SearchPaths:
  - Match: "^/fast/"
    Search: [{dir}/fast]
  - Match: "^/slow/"
    Search: [{dir}/slow]
"""

FAST_HEADER = 'Search path for "^/fast/":'
SLOW_HEADER = 'Search path for "^/slow/":'


class Lifecycle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vessard-life-")
        make_slow_directory(os.path.join(cls.dir, "slow"))
        os.makedirs(os.path.join(cls.dir, "fast"))
        cls.big = os.urandom(1 << 20) * 32
        write_pak(os.path.join(cls.dir, "fast", "f.pak"), [(b"big.bin", cls.big)])

    def start(self, wait=True):
        server = harness.Server(CONFIG.replace("{dir}", self.dir), wait=wait)
        server.start()
        self.addCleanup(server.stop)
        return server

    def builds(self, server):
        return server.stderr().count(FAST_HEADER)

    def wait_builds(self, server, n):
        """Waits until n builds have finished (each ends with the slow entry's listing)."""
        def finished():
            text = server.stderr()
            return text.count(SLOW_HEADER) >= n and text.rstrip().endswith("-" * 20)
        if not harness.wait_until(finished, 120):
            self.fail("build %d did not finish:\n%s" % (n, server.stderr()[-2000:]))

    def wait_build_started(self, server, n):
        self.assertTrue(harness.wait_until(lambda: self.builds(server) >= n, 60, interval=0.005),
                        "build %d did not start" % n)

    def test_hangups_during_a_rebuild_cause_exactly_one_more(self):
        server = self.start()
        self.wait_builds(server, 1)
        server.signal()
        self.wait_build_started(server, 2)
        for _ in range(5):
            server.signal()
        self.wait_builds(server, 3)
        # A fourth build would start at once if a second signal had been kept.
        time.sleep(1.0)
        self.assertEqual(self.builds(server), 3)
        self.assertIsNone(server.proc.poll())

    def test_rebuild_does_not_pause_a_download_in_progress(self):
        server = self.start()
        self.wait_builds(server, 1)
        sock = socket.create_connection(("127.0.0.1", server.port), timeout=30)
        self.addCleanup(sock.close)
        sock.sendall(b"GET /fast/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
        # The answer is under way before the hang-up: its table was chosen already.
        received = len(sock.recv(1 << 16))
        self.assertGreater(received, 0)
        marks = {}
        lock = threading.Lock()

        def watch():
            self.wait_build_started(server, 2)
            with lock:
                marks["start"] = received
            self.wait_builds(server, 2)
            with lock:
                marks["end"] = received

        watcher = threading.Thread(target=watch)
        server.signal()
        watcher.start()
        while watcher.is_alive() and received < len(self.big):
            chunk = sock.recv(1 << 16)
            if not chunk:
                break
            with lock:
                received += len(chunk)
            time.sleep(0.002)  # a slow reader, so the answer outlasts the rebuild
        watcher.join(timeout=120)
        self.assertIn("end", marks, "the rebuild did not finish while the answer was read")
        self.assertLess(marks["end"], len(self.big) + 200,
                        "the answer finished before the rebuild could be observed")
        self.assertGreater(marks["end"], marks["start"],
                           "no byte arrived while the rebuild ran")

    def test_hangup_before_the_loop_subscribes_ends_the_process(self):
        server = self.start(wait=False)
        self.assertTrue(harness.wait_until(lambda: FAST_HEADER in server.stderr(), 30,
                                           interval=0.005))
        server.signal()  # the first build is still indexing the slow directory
        self.assertEqual(server.proc.wait(timeout=30), -signal.SIGHUP)

    def test_interrupt_and_terminate_end_the_process_at_once(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                server = self.start()
                server.signal(sig)
                self.assertEqual(server.proc.wait(timeout=30), -sig)


if __name__ == "__main__":
    unittest.main()

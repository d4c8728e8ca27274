"""The graceful drain on SIGQUIT with DrainTimeout set, against the real binary: the health
check turns at once, the listeners close after DrainDelay, downloads in flight finish over
HTTP/1.1 and HTTP/2, idle connections close, and the process exits 0; a second QUIT, or
DrainTimeout, ends it sooner. Without DrainTimeout, QUIT keeps its default effect."""
import hashlib
import os
import signal
import socket
import subprocess
import threading
import time
import unittest

import harness

BIG = bytes(range(256)) * (32 * 1024)  # 8 MiB
CONFIG = (harness.PLAIN_LISTENER + harness.TLS_LISTENER + "AdminListen: 127.0.0.1:%d\nLogLevel: 1\n"
          + "%s\n" + harness.search_all("data"))


def get(port, path, timeout=10):
    """One HTTP/1.0 request; (status line, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
        data = harness.read_until_closed(s)
    head, _, body = data.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0].decode(), body


def health_turns(admin, timeout=10):
    """Polls /healthz until it says draining (a signal arrives a moment after kill)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        answer = get(admin, "/healthz")
        if answer != ("HTTP/1.1 200 OK", b"ok\n"):
            return answer
        time.sleep(0.01)
    return None


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return False
    except ConnectionRefusedError:
        return True


class SlowReader(threading.Thread):
    """A keep-alive HTTP/1.1 download read slowly: rate bytes per second."""

    def __init__(self, port, rate):
        super().__init__(daemon=True)
        self.port, self.rate = port, rate
        self.head, self.body, self.closed_after = b"", b"", False
        self.started = threading.Event()

    def run(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 * 1024)
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            data = b""
            chunk_size = max(1, self.rate // 20)
            while True:
                try:
                    chunk = s.recv(chunk_size)
                except OSError:
                    break
                if not chunk:
                    self.closed_after = True
                    break
                data += chunk
                self.started.set()
                time.sleep(0.05)
            self.head, _, self.body = data.partition(b"\r\n\r\n")


class Drain(harness.PakSiteCase):
    PREFIX = "vessard-drain-e2e-"
    MEMBERS = [("big.bin", BIG), ("s.txt", b"small")]

    def start(self, extra):
        admin = harness.free_port()
        server = self.serve(CONFIG % (admin, extra))
        self.assertTrue(harness.wait_for_port(admin, server.proc))
        return server, admin

    def test_quit_without_drain_timeout_keeps_its_default(self):
        server, _ = self.start("")
        server.signal(signal.SIGQUIT)
        self.assertEqual(server.proc.wait(timeout=30), -signal.SIGQUIT)

    def test_downloads_finish_and_the_process_exits_zero(self):
        server, admin = self.start("DrainTimeout: 60s\nDrainDelay: 500ms\n")
        self.assertEqual(get(admin, "/healthz"), ("HTTP/1.1 200 OK", b"ok\n"))
        slow = SlowReader(server.port, 2 * 1024 * 1024)
        slow.start()
        self.assertTrue(slow.started.wait(20))
        # An HTTP/2 download at a limited rate, over TLS.
        h2_body = os.path.join(self.dir, "h2.bin")
        h2 = subprocess.Popen(["curl", "-sS", "-k", "--http2", "--limit-rate", "2M", "-o", h2_body,
                               "-w", "%{http_version} %{http_code}",
                               server.url("/big.bin", tls=True)], stdout=subprocess.PIPE)
        # An idle keep-alive connection that has had one answer.
        idle = socket.create_connection(("127.0.0.1", server.port), timeout=30)
        idle.sendall(b"GET /s.txt HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertIn(b"small", idle.recv(4096))
        time.sleep(0.5)  # the HTTP/2 download is under way

        server.signal(signal.SIGQUIT)
        self.assertEqual(health_turns(admin), ("HTTP/1.1 503 Service Unavailable",
                                               b"draining\n"))
        deadline = time.monotonic() + 20
        while not refused(server.port) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(refused(server.port), "the plain listener closes after DrainDelay")
        self.assertTrue(refused(server.tls_port), "and the TLS listener")
        self.assertEqual(idle.recv(4096), b"", "an idle connection is closed at once")
        idle.close()
        self.assertEqual(server.proc.poll(), None, "downloads are still running")

        slow.join(60)
        out, _ = h2.communicate(timeout=60)
        self.assertEqual(server.proc.wait(timeout=60), 0)
        self.assertIn(b"200 OK", slow.head)
        self.assertEqual(hashlib.sha256(slow.body).digest(), hashlib.sha256(BIG).digest())
        self.assertTrue(slow.closed_after, "the connection closes after its last answer")
        self.assertEqual(h2.returncode, 0)
        self.assertEqual(out, b"2 200")
        with open(h2_body, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(BIG).digest())
        self.assertNotIn("cut after DrainTimeout", server.stderr())

    def test_drain_timeout_cuts_and_exits_zero(self):
        server, _ = self.start("DrainTimeout: 1500ms\n")
        slow = SlowReader(server.port, 64 * 1024)
        slow.start()
        self.assertTrue(slow.started.wait(20))
        began = time.monotonic()
        server.signal(signal.SIGQUIT)
        self.assertEqual(server.proc.wait(timeout=60), 0)
        self.assertGreaterEqual(time.monotonic() - began, 1.4)
        self.assertIn("drain: 1 connections cut after DrainTimeout\n", server.stderr())
        slow.join(30)
        self.assertLess(len(slow.body), len(BIG))

    def test_second_quit_ends_at_once_and_hangups_still_rebuild(self):
        server, admin = self.start("DrainTimeout: 60s\nDrainDelay: 30s\n")
        builds = server.stderr().count("Search path for")
        server.signal(signal.SIGQUIT)
        self.assertEqual(health_turns(admin)[1], b"draining\n")
        server.signal(signal.SIGHUP)
        self.assertTrue(server.wait_for_stderr("Search path for", 20))
        deadline = time.monotonic() + 20
        while server.stderr().count("Search path for") == builds and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(server.stderr().count("Search path for"), builds + 1)
        # Within DrainDelay the listeners still serve.
        self.assertEqual(get(server.port, "/s.txt"), ("HTTP/1.0 200 OK", b"small"))
        server.signal(signal.SIGQUIT)
        self.assertEqual(server.proc.wait(timeout=30), 0)


if __name__ == "__main__":
    unittest.main()

"""The server tells a service manager how it goes, through the datagram socket named in
NOTIFY_SOCKET: READY=1 only once every listener accepts and the hang-up handler is in place,
RELOADING=1 and READY=1 around each rebuild, a STATUS line after each build. A socket of the
test's own stands in for systemd."""
import os
import signal
import socket
import shutil
import tempfile
import unittest

import archives
import harness


class ServiceManager:
    """An AF_UNIX datagram socket that collects the notifications, one message each."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "notify.sock")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.settimeout(20)

    def next(self):
        return self.sock.recv(4096).decode()

    def next_with(self, line):
        """Messages up to and including the first holding line; the earlier ones first."""
        seen = []
        while True:
            message = self.next()
            seen.append(message)
            if line in message.split("\n"):
                return seen

    def close(self):
        self.sock.close()


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


class Notify(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vessard-notify-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        os.mkdir(os.path.join(self.dir, "data"))
        archives.write_pak(os.path.join(self.dir, "data", "pak0.pak"),
                           [("a.txt", b"a"), ("b.txt", b"bb")])
        self.manager = ServiceManager(self.dir)
        self.addCleanup(self.manager.close)

    def start(self):
        cert, key = harness.make_cert(self.dir)
        server = harness.Server(
            "Listen: 127.0.0.1:{port}\nListenTLS: 127.0.0.1:{tls_port}\nCertFile: %s\n"
            "KeyFile: %s\nSearchPaths:\n  - Match: ^/\n    Search: [data]\n"
            "  - Match: ^/again/\n    Search: [data]\n" % (cert, key),
            directory=self.dir, wait=False, env={"NOTIFY_SOCKET": self.manager.path})
        server.start()
        self.addCleanup(server.stop)
        return server

    def test_ready_after_both_listeners_accept_and_reloads_framed(self):
        server = self.start()
        status = "STATUS=serving 2 members from 1 archives in 2 search paths"
        before = self.manager.next_with("READY=1")
        # Both ports take connections the moment READY=1 arrives: no waiting, no retry.
        self.assertTrue(accepts(server.port))
        self.assertTrue(accepts(server.tls_port))
        self.assertEqual(before, [status, "READY=1"])

        # A hang-up right after READY=1 rebuilds and never ends the process.
        archives.write_pak(os.path.join(self.dir, "data", "pak1.pak"), [("c.txt", b"c")])
        server.signal(signal.SIGHUP)
        reloading = self.manager.next()
        lines = reloading.split("\n")
        self.assertEqual(lines[0], "RELOADING=1")
        self.assertRegex(lines[1], r"^MONOTONIC_USEC=\d+$")
        self.assertEqual(self.manager.next(),
                         "READY=1\nSTATUS=serving 3 members from 2 archives in 2 search paths")
        self.assertIsNone(server.proc.poll())
        got = harness.curl(server.url("/c.txt"))
        self.assertEqual(got.stdout, b"c")

    def test_a_rebuild_that_fails_ends_the_process_after_reloading(self):
        server = self.start()
        self.manager.next_with("READY=1")
        shutil.rmtree(os.path.join(self.dir, "data"))
        server.signal(signal.SIGHUP)
        self.assertTrue(self.manager.next().startswith("RELOADING=1\n"))
        self.assertEqual(server.proc.wait(timeout=20), 1)
        self.assertEqual(server.stderr(),
                         "open data: No such file or directory\n")


if __name__ == "__main__":
    unittest.main()

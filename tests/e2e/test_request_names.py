"""Request names that must never reach the file system as a shorter name: a percent-encoded NUL
byte in the path, over HTTP/1.1 and HTTP/2, aimed at loose files, raw archives, archive members
and a file outside the search directory reached through a directory symlink."""
import os
import socket
import subprocess
import unittest

import harness
from archives import write_pak

CONFIG = """
Listen: "127.0.0.1:{port}"
ListenTLS: "127.0.0.1:{tls_port}"
CertFile: "{dir}/cert.pem"
KeyFile: "{dir}/key.pem"
PakBlackList: ["\\\\.bin$"]
DirWhiteList: ["\\\\.txt$"]
SearchPaths:
  - Match: "^/game/"
    Search: ["{dir}/game"]
"""


def http1_status(port, target):
    """Sends one HTTP/1.1 request with the target exactly as given; returns the status."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET " + target.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        got = b""
        while b"\r\n" not in got:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
    return int(got.split(b" ", 2)[1])


def http2_status(port, target):
    """One HTTP/2 request over TLS with nghttp, the path sent as given; returns the status."""
    p = subprocess.run(["nghttp", "-v", "-n", "https://127.0.0.1:%d%s" % (port, target)],
                       capture_output=True, timeout=30)
    for line in p.stdout.decode("latin-1").splitlines():
        _, found, status = line.partition(" :status: ")
        if found:
            return int(status)
    raise AssertionError("no status from nghttp:\n" + p.stdout.decode("latin-1") +
                         p.stderr.decode("latin-1"))


class NulInPath(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.Server(CONFIG)
        d = cls.server.dir
        harness.make_cert(d)
        game = os.path.join(d, "game")
        os.makedirs(game)
        with open(os.path.join(game, "secret.bin"), "wb") as f:
            f.write(b"not white-listed")
        with open(os.path.join(game, "open.txt"), "wb") as f:
            f.write(b"white-listed")
        write_pak(os.path.join(game, "pak0.pak"), [("inner.bin", b"black-listed member"),
                                                   ("inner.txt", b"a member")])
        # A directory symlink that leads out of the search directory.
        os.symlink("/", os.path.join(game, "up"))
        cls.server.start()
        if not harness.wait_for_port(cls.server.tls_port, cls.server.proc):
            raise RuntimeError("no HTTPS listener:\n" + cls.server.stderr())

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_nul_never_opens_the_shorter_name(self):
        cases = [
            # (name, target, status)
            ("loose file outside the white list", "/game/secret.bin%00.txt", 404),
            ("raw archive", "/game/pak0.pak%00.txt", 404),
            ("black-listed member", "/game/inner.bin%00.txt", 404),
            ("member", "/game/inner.txt%00.txt", 404),
            ("host file through a symlink", "/game/up/etc/passwd%00.txt", 404),
            ("NUL alone", "/game/%00", 404),
            # The same locations without a NUL still answer as the lists say.
            ("white-listed loose file", "/game/open.txt", 200),
            ("member without NUL", "/game/inner.txt", 200),
            ("black-listed member without NUL", "/game/inner.bin", 404),
        ]
        for name, target, want in cases:
            with self.subTest(name, proto="HTTP/1.1"):
                self.assertEqual(http1_status(self.server.port, target), want)
            with self.subTest(name, proto="HTTP/2"):
                self.assertEqual(http2_status(self.server.tls_port, target), want)
        self.assertIsNone(self.server.proc.poll(), self.server.stderr())


if __name__ == "__main__":
    unittest.main()

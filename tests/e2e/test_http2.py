"""HTTP/2 end to end against the built binary over loopback TLS: many concurrent streams,
large bodies through small flow-control windows, HEAD and POST, and the graceful GOAWAY that a
handler's "Connection: close" (a failed Referer check) turns into."""
import os
import re
import subprocess
import unittest

import harness

CONFIG = (harness.PLAIN_LISTENER + harness.TLS_LISTENER + 'RefererCheck: "%s"\n'
          + harness.loose_files("files"))

SMALL = bytes(i % 251 for i in range(4096))
LARGE = bytes((i * 7 + i // 253) % 256 for i in range(3 * 1024 * 1024 + 3))


def start(referer_check=""):
    server = harness.Server(CONFIG % referer_check, wait_tls=True)
    harness.make_cert(server.dir)
    harness.write_files(os.path.join(server.dir, "files"), {"small.bin": SMALL, "large.bin": LARGE})
    return server.start()


def client(*args, timeout=60):
    return subprocess.run(list(args), capture_output=True, timeout=timeout)


class Http2(harness.ClassServerCase):
    start_server = staticmethod(start)

    def url(self, path):
        return self.server.url(path, tls=True)

    def test_concurrent_streams_all_succeed(self):
        r = client("h2load", "-n", "2000", "-c", "4", "-m", "20", self.url("/small.bin"))
        out = r.stdout.decode()
        self.assertIn("2000 total, 2000 started, 2000 done, 2000 succeeded, 0 failed", out)
        self.assertIn("status codes: 2000 2xx", out)

    def test_large_body_byte_exact_through_small_windows(self):
        r = client("nghttp", "-w", "12", "-W", "14", self.url("/large.bin"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout == LARGE, "got %d bytes" % len(r.stdout))
        r = client("h2load", "-n", "40", "-c", "2", "-m", "10", "-w", "16", "-W", "16",
                   self.url("/large.bin"))
        self.assertIn("40 succeeded, 0 failed", r.stdout.decode())

    def test_head_and_post(self):
        rows = [
            # name, curl arguments, the body wanted
            ("HEAD: fields only", ["-I"], None),
            ("POST answered like GET", ["--data-binary", "@-"], LARGE),
            ("GET", [], LARGE),
        ]
        for name, args, want in rows:
            with self.subTest(name):
                r = subprocess.run(
                    ["curl", "-sS", "-k", "--http2", "--max-time", "30", "-D", "/dev/stderr"]
                    + args + [self.url("/large.bin")],
                    input=SMALL * 100, capture_output=True, timeout=40)
                self.assertEqual(r.returncode, 0, r.stderr)
                head = r.stderr.decode()
                self.assertTrue(head.startswith("HTTP/2 200"), head)
                self.assertIn("content-length: %d\r\n" % len(LARGE), head)
                if want is None:
                    self.assertEqual(r.stdout.decode(), head)  # -I prints the fields only
                else:
                    self.assertTrue(r.stdout == want, "got %d bytes" % len(r.stdout))


class CipherSuites(harness.ClassServerCase):
    """ALPN picks h2 only over a cipher suite HTTP/2 allows; otherwise HTTP/1.1 serves."""
    start_server = staticmethod(start)

    def negotiated(self, tls_args):
        r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d"
                            % self.server.tls_port, "-alpn", "h2,http/1.1"] + tls_args,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        out = r.stdout.decode("utf-8", "replace")  # h2 SETTINGS may follow the summary
        cipher = re.search(r"Cipher is (\S+)", out)
        alpn = re.search(r"ALPN protocol: (\S+)", out)
        return cipher and cipher.group(1), alpn and alpn.group(1)

    def test_alpn_follows_the_cipher_suite(self):
        rows = [
            # TLS arguments, the suite wanted, the protocol wanted
            ([], "TLS_AES_256_GCM_SHA384", "h2"),
            (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"],
             "ECDHE-ECDSA-AES128-GCM-SHA256", "h2"),
            (["-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"],
             "ECDHE-ECDSA-CHACHA20-POLY1305", "h2"),
            # Listed first by the client, so chosen, and not allowed for HTTP/2.
            (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES128-GCM-SHA256"],
             "ECDHE-ECDSA-AES128-SHA", "http/1.1"),
            (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA384"], "ECDHE-ECDSA-AES256-SHA384",
             "http/1.1"),
        ]
        for args, suite, protocol in rows:
            with self.subTest(" ".join(args) or "TLS 1.3"):
                self.assertEqual(self.negotiated(args), (suite, protocol))

    def test_blocked_suite_is_served_over_http1(self):
        r = client("curl", "-sS", "-k", "--http2", "--tls-max", "1.2", "--ciphers",
                   "ECDHE-ECDSA-AES128-SHA", "-w", "%{http_version}", "-o", "/dev/null",
                   self.url("/small.bin"))
        self.assertEqual(r.stdout, b"1.1", r.stderr)

    url = Http2.url


class GracefulShutdown(unittest.TestCase):
    def test_connection_close_becomes_goaway_and_open_streams_finish(self):
        server = start(referer_check="^x")  # every request fails the check: 403, close
        try:
            urls = [server.url("/small.bin?%d" % i, tls=True) for i in range(3)]
            r = client("nghttp", "-v", "-n", *urls)
            out = r.stdout.decode()
            self.assertEqual(out.count(":status: 403"), 3, out)
            goaways = re.findall(r"recv GOAWAY.*\n\s*\(last_stream_id=(\d+), error_code=(\w+)",
                                 out)
            # nghttp leaves once its three answers are in, often before the final GOAWAY
            # (sent after a PING round trip) arrives; the notice must always come.
            self.assertGreaterEqual(len(goaways), 1, out)
            self.assertEqual(goaways[0], ("2147483647", "NO_ERROR"), "a notice comes first")
            for last, code in goaways[1:]:
                self.assertEqual(code, "NO_ERROR")
                self.assertLess(int(last), 2147483647, "the final GOAWAY names the last stream")
            self.assertNotIn("RST_STREAM", out)
            # The server goes on: a new connection is served.
            r = client("curl", "-sS", "-k", "--http2", "-o", "/dev/null", "-w", "%{http_code}",
                       urls[0])
            self.assertEqual(r.stdout, b"403")
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()

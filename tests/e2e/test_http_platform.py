"""The HTTP/1.x and TLS platform through the real binary serving a loose directory: the
router's own answers, the header block limit, refusals, persistent connections and
pipelining, request bodies, HTTPS with ALPN and the records it sends, and the fatal listener
errors."""
import os
import resource
import socket
import ssl
import subprocess
import unittest

import harness

CONFIG = harness.PLAIN_LISTENER + harness.TLS_LISTENER + harness.loose_files("www")

# The largest header block: 1 MiB plus 4 KiB, counted from the request line to the final
# CRLF included.
LIMIT = 1048576 + 4096


def exchange(port, data, tls=False, alpn=None):
    """Sends data, half-closes, and returns everything the server sent until it closed."""
    raw = socket.create_connection(("127.0.0.1", port), timeout=20)
    sock = raw
    if tls:
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        if alpn:
            ctx.set_alpn_protocols(alpn)
        sock = ctx.wrap_socket(raw)
    with sock:
        sock.sendall(data)
        if not tls:
            sock.shutdown(socket.SHUT_WR)
        out = b""
        while True:
            try:
                chunk = sock.recv(65536)
            except (ssl.SSLError, ConnectionResetError):
                break
            if not chunk:
                break
            out += chunk
        return out


def tls13_records(port, request, body_size):
    """Sends request over TLS 1.3 and reads the answer (its body body_size bytes long) record by
    record; returns the answer and the plaintext size of each record that carried part of it."""
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.minimum_version = ssl.TLSVersion.TLSv1_3
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing)
    with socket.create_connection(("127.0.0.1", port), timeout=20) as sock:
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                sock.sendall(outgoing.read())
                incoming.write(sock.recv(65536))
        tls.write(request)
        sock.sendall(outgoing.read())
        raw, answer, records = b"", b"", []
        while b"\r\n\r\n" not in answer or len(answer.partition(b"\r\n\r\n")[2]) < body_size:
            while len(raw) < 5 or len(raw) < 5 + int.from_bytes(raw[3:5], "big"):
                chunk = sock.recv(65536)
                if not chunk:
                    raise AssertionError("the server closed after %d bytes" % len(answer))
                raw += chunk
            end = 5 + int.from_bytes(raw[3:5], "big")
            incoming.write(raw[:end])
            raw = raw[end:]
            got = b""
            while True:
                try:
                    got += tls.read(65536)
                except ssl.SSLWantReadError:
                    break
            if got:  # session tickets carry none
                records.append(len(got))
                answer += got
        return answer, records


def read_answers(data, methods):
    """Splits a byte stream into answers (status, fields, body), one per request method given,
    framing each body as a client would. Stops early when the stream ends."""
    answers = []
    for method in methods:
        head, sep, data = data.partition(b"\r\n\r\n")
        if not sep:
            break
        lines = head.split(b"\r\n")
        status = int(lines[0].split(b" ")[1])
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            fields[name.strip().lower().decode()] = value.strip().decode()
        body = b""
        if method == "HEAD" or status in (204, 304):
            pass
        elif "content-length" in fields:
            n = int(fields["content-length"])
            body, data = data[:n], data[n:]
        elif fields.get("transfer-encoding") == "chunked":
            while True:
                size_line, _, data = data.partition(b"\r\n")
                n = int(size_line, 16)
                if n == 0:
                    data = data[2:]
                    break
                body, data = body + data[:n], data[n + 2:]
        else:
            body, data = data, b""
        answers.append((status, fields, body))
    return answers


def statuses(answer, methods=("GET",) * 10):
    return [a[0] for a in read_answers(answer, methods)]


class Platform(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.Server(CONFIG)
        d = cls.server.dir
        harness.make_cert(d)
        os.makedirs(os.path.join(d, "www", "sub"))
        cls.small = b"small file\n"
        cls.big = os.urandom(3 * 1024 * 1024 + 17)
        with open(os.path.join(d, "www", "f.txt"), "wb") as f:
            f.write(cls.small)
        with open(os.path.join(d, "www", "sub", "big.bin"), "wb") as f:
            f.write(cls.big)
        cls.server.start()
        cls.port = cls.server.port
        cls.tls_port = cls.server.tls_port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_router_answers(self):
        cases = [
            ("OPTIONS *", b"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", 200, {"content-length": "0"}, b""),
            ("GET *", b"GET * HTTP/1.1\r\nHost: a\r\n\r\n", 400, {"connection": "close"}, b""),
            ("GET * over HTTP/1.0", b"GET * HTTP/1.0\r\n\r\n", 400, {}, b""),
            ("host-only CONNECT", b"CONNECT example.com:443 HTTP/1.1\r\nHost: a\r\n\r\n", 404,
             {"content-type": "text/plain; charset=utf-8"}, b"404 page not found\n"),
            ("dot-dot", b"GET /sub/../f.txt?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", 301,
             {"location": "/f.txt?x=1"}, b""),
            ("doubled slash, final slash kept", b"GET //sub//./ HTTP/1.1\r\nHost: a\r\n\r\n", 301,
             {"location": "/sub/"}, b""),
            ("escaped dots", b"GET /%2e%2e/f.txt HTTP/1.1\r\nHost: a\r\n\r\n", 301,
             {"location": "/f.txt"}, b""),
            ("empty absolute path", b"GET http://a HTTP/1.1\r\nHost: a\r\n\r\n", 301,
             {"location": "/"}, b""),
        ]
        for name, request, status, want_fields, body in cases:
            with self.subTest(name):
                answers = read_answers(exchange(self.port, request), ["GET"])
                self.assertEqual(len(answers), 1)
                got_status, fields, got_body = answers[0]
                self.assertEqual(got_status, status, fields)
                for k, v in want_fields.items():
                    self.assertEqual(fields.get(k), v, fields)
                self.assertIn("date", fields)
                self.assertEqual(got_body, body)
        self.assertEqual(self.server.proc.poll(), None)

    def test_header_block_limit(self):
        def block(size):
            start = b"GET /f.txt HTTP/1.1\r\nHost: a\r\nX-Pad: "
            return start + b"a" * (size - len(start) - 4) + b"\r\n\r\n"
        for size, status in [(LIMIT, 200), (LIMIT + 1, 431), (LIMIT + 70000, 431)]:
            with self.subTest(size=size):
                data = block(size)
                self.assertEqual(len(data), size)
                self.assertEqual(statuses(exchange(self.port, data))[:1], [status])

    def test_refused_requests(self):
        cases = [
            ("bad version", b"GET /f.txt HTTP/1.x\r\nHost: a\r\n\r\n"),
            ("missing version", b"GET /f.txt\r\nHost: a\r\n\r\n"),
            ("bad escape", b"GET /f%zz.txt HTTP/1.1\r\nHost: a\r\n\r\n"),
            ("control character", b"GET /f.txt HTTP/1.1\r\nHost: a\r\nX-A: a\x1bb\r\n\r\n"),
            ("NUL", b"GET /f.txt HTTP/1.1\r\nHost: a\r\nX-A: a\x00b\r\n\r\n"),
            ("bare CR", b"GET /f.txt HTTP/1.1\r\nHost: a\r\nX-A: a\rb\r\n\r\n"),
            ("folded line", b"GET /f.txt HTTP/1.1\r\nHost: a\r\nX-A: a\r\n b\r\n\r\n"),
            ("garbage", b"\x00\x01\x02 nonsense\r\n\r\n"),
        ]
        for name, request in cases:
            with self.subTest(name):
                # A later request on the same connection is never served.
                answer = exchange(self.port,
                                  request + b"GET /f.txt HTTP/1.1\r\nHost: a\r\n\r\n")
                self.assertEqual(statuses(answer), [400])
                self.assertIn(b"Connection: close", answer)

    def test_keep_alive_and_pipelining(self):
        pipelined = (b"GET /f.txt HTTP/1.1\r\nHost: a\r\n\r\n"
                     b"HEAD /f.txt HTTP/1.1\r\nHost: a\r\n\r\n"
                     b"GET /missing HTTP/1.1\r\nHost: a\r\n\r\n"
                     b"POST /f.txt HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"4\r\nabcd\r\n1a\r\n" + b"z" * 26 + b"\r\n0\r\n\r\n"
                     b"POST /f.txt HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello"
                     b"GET /f.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"
                     b"GET /f.txt HTTP/1.1\r\nHost: a\r\n\r\n")
        answers = read_answers(exchange(self.port, pipelined),
                               ["GET", "HEAD", "GET", "POST", "POST", "GET", "GET"])
        self.assertEqual([a[0] for a in answers], [200, 200, 404, 200, 200, 200])
        self.assertEqual([a[2] for a in answers],
                         [self.small, b"", b"", self.small, self.small, self.small])
        self.assertEqual(answers[1][1]["content-length"], str(len(self.small)))
        self.assertEqual(answers[5][1]["connection"], "close")
        cases = [
            ("HTTP/1.0 closes by default", b"GET /f.txt HTTP/1.0\r\n\r\n" * 2, [200]),
            ("HTTP/1.0 keep-alive", b"GET /f.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" * 2,
             [200, 200]),
        ]
        for name, request, want in cases:
            with self.subTest(name):
                self.assertEqual(statuses(exchange(self.port, request)), want)

    def test_curl_versions(self):
        # Two URLs in one curl: HTTP/1.1 reuses the connection, HTTP/1.0 does not.
        for flag, status_line, connects in [("--http1.0", "HTTP/1.0 200", "1 1 "),
                                            ("--http1.1", "HTTP/1.1 200", "1 0 ")]:
            with self.subTest(flag):
                p = harness.curl(flag, "-w", "%{num_connects} ", "-o", os.devnull,
                                 self.server.url("/f.txt"), "-o", os.devnull,
                                 self.server.url("/f.txt"))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stdout.decode(), connects)
                p = harness.curl(flag, "-i", self.server.url("/f.txt"))
                self.assertTrue(p.stdout.startswith(status_line.encode()), p.stdout)
                p = harness.curl(flag, self.server.url("/sub/big.bin"))
                self.assertEqual(p.stdout, self.big)

    def test_https(self):
        for flag in ["--http1.1", "--http2"]:
            with self.subTest(flag):
                p = harness.curl("-k", flag, self.server.url("/sub/big.bin", tls=True))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stdout, self.big)
        cases = [(["h2", "http/1.1"], "h2"), (["http/1.1", "h2"], "h2"),
                 (["http/1.1"], "http/1.1"), (["spdy/3"], None)]
        for offered, chosen in cases:
            with self.subTest(offered=offered):
                p = subprocess.run(["openssl", "s_client", "-connect",
                                    "127.0.0.1:%d" % self.tls_port, "-alpn", ",".join(offered)],
                                   input=b"", capture_output=True, timeout=20)
                out = p.stdout.decode("utf-8", "replace")
                if chosen:
                    self.assertIn("ALPN protocol: " + chosen, out)
                else:
                    self.assertIn("No ALPN negotiated", out)
        # Without ALPN the connection speaks HTTP/1.1.
        answer = exchange(self.tls_port, b"GET /f.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                          tls=True)
        self.assertEqual(statuses(answer), [200])
        self.assertTrue(answer.endswith(self.small))

    def test_https_records(self):
        # The records that carry an answer, seen on the wire: a head and a small body make one
        # record, and a large body fills every record to the protocol's maximum but the last.
        cases = [("/f.txt", len(self.small)), ("/sub/big.bin", len(self.big))]
        for path, size in cases:
            with self.subTest(path):
                request = ("GET %s HTTP/1.1\r\nHost: a\r\n\r\n" % path).encode()
                answer, records = tls13_records(self.tls_port, request, size)
                head, _, body = answer.partition(b"\r\n\r\n")
                self.assertEqual(statuses(answer), [200])
                self.assertEqual(body, self.small if path == "/f.txt" else self.big)
                self.assertTrue(all(n <= 16384 for n in records), records)
                self.assertEqual(len(records), -(-len(answer) // 16384), records[:3])

    def test_garbage_on_tls_port(self):
        for data in [b"GET / HTTP/1.1\r\n\r\n", b"\x16\x03\x01\x00\x05hello", os.urandom(3000)]:
            with self.subTest(data=data[:10]):
                try:
                    exchange(self.tls_port, data)
                except OSError:
                    pass
        self.assertTrue(self.server.wait_for_stderr("http: TLS handshake error from 127.0.0.1:"))
        p = harness.curl("-k", self.server.url("/f.txt", tls=True))
        self.assertEqual(p.stdout, self.small)


class EveryLocalAddress(unittest.TestCase):
    """An empty host listens on every local address; the access log shows each client's
    address as requests report it."""

    def test_dual_stack_listener(self):
        config = ('Listen: ":{port}"\nLogLevel: 2\nDirWhiteList: ["."]\n'
                  'SearchPaths:\n  - Match: "^/"\n    Search: ["{dir}/www"]\n')
        server = harness.Server(config)
        os.makedirs(os.path.join(server.dir, "www"))
        with open(os.path.join(server.dir, "www", "f.txt"), "wb") as f:
            f.write(b"both\n")
        with server:
            clients = [("127.0.0.1", "127.0.0.1:")]
            try:
                socket.create_connection(("::1", server.port), timeout=5).close()
                clients.append(("[::1]", "[::1]:"))
            except OSError:
                pass  # no IPv6 loopback here: the IPv4 half still holds
            for host, logged in clients:
                with self.subTest(host):
                    p = harness.curl("http://%s:%d/f.txt" % (host, server.port))
                    self.assertEqual(p.stdout, b"both\n", p.stderr)
                    self.assertTrue(server.wait_for_stderr(logged), server.stderr())
                    line = [l for l in server.stderr().splitlines() if l.startswith(logged)][0]
                    self.assertIn('"GET /f.txt HTTP/1.1" 200', line)


class AcceptFailures(unittest.TestCase):
    def test_running_out_of_descriptors_is_waited_out(self):
        server = harness.Server(CONFIG.replace("ListenTLS", "#"))
        os.makedirs(os.path.join(server.dir, "www"))
        with open(os.path.join(server.dir, "www", "f.txt"), "wb") as f:
            f.write(b"still here\n")
        limit = 256
        # UndefinedBehaviorSanitizer checks a dynamic type by probing memory through a pipe,
        # which cannot be made while descriptors run out; it then reports a wrong vptr that
        # is not there. Its vptr check is left out for this one run.
        suppressions = os.path.join(server.dir, "ubsan.supp")
        with open(suppressions, "w") as f:
            f.write("vptr_check:*\n")
        env = dict(os.environ, UBSAN_OPTIONS="suppressions=" + suppressions)
        server.stderr_file = open(server.stderr_path, "wb")
        server.proc = subprocess.Popen(
            [harness.BINARY, server.config_path], stdout=subprocess.DEVNULL,
            stderr=server.stderr_file, cwd=server.dir, env=env,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
        try:
            self.assertTrue(harness.wait_for_port(server.port, server.proc))
            held = []
            try:
                for _ in range(limit + 50):
                    held.append(socket.create_connection(("127.0.0.1", server.port), timeout=5))
                self.assertTrue(server.wait_for_stderr("Too many open files; retrying in"))
                self.assertIsNone(server.proc.poll())
            finally:
                for s in held:
                    s.close()
            # Once descriptors are free again, connections are taken and served.
            p = harness.curl(server.url("/f.txt"))
            self.assertEqual(p.stdout, b"still here\n")
            self.assertIsNone(server.proc.poll())
        finally:
            server.stop()


class FatalListeners(unittest.TestCase):
    def run_config(self, config, directory):
        path = os.path.join(directory, "config.yaml")
        with open(path, "w") as f:
            f.write(config)
        return harness.run_binary([path])

    def test_fatal_listener_errors(self):
        running = harness.Server(CONFIG.replace("ListenTLS", "#"))
        os.makedirs(os.path.join(running.dir, "www"))
        with running:
            busy = running.port
            cert, key = harness.make_cert(running.dir)
            base = ('DirWhiteList: ["."]\nSearchPaths:\n  - Match: "^/"\n    Search: ["%s"]\n'
                    % os.path.join(running.dir, "www"))
            missing = os.path.join(running.dir, "missing.pem")
            cases = [
                ("port in use", 'Listen: "127.0.0.1:%d"\n' % busy,
                 "listen tcp 127.0.0.1:%d: bind: Address already in use" % busy),
                ("missing certificate", 'Listen: ""\nListenTLS: "127.0.0.1:%d"\n'
                 'CertFile: "%s"\nKeyFile: "%s"\n' % (harness.free_port(), missing, key),
                 "open %s: No such file or directory" % missing),
                ("certificate that is not PEM", 'Listen: ""\nListenTLS: "127.0.0.1:%d"\n'
                 'CertFile: "%s"\nKeyFile: "%s"\n' % (harness.free_port(), running.config_path, key),
                 running.config_path),
                ("key of another certificate", 'Listen: ""\nListenTLS: "127.0.0.1:%d"\n'
                 'CertFile: "%s"\nKeyFile: "%s"\n' % (harness.free_port(), cert,
                                                        self.other_key(running.dir)),
                 "key values mismatch"),
                ("key of another type", 'Listen: ""\nListenTLS: "127.0.0.1:%d"\n'
                 'CertFile: "%s"\nKeyFile: "%s"\n' % (harness.free_port(), cert,
                                                        self.rsa_key(running.dir)),
                 "does not match certificate " + cert),
                ("missing port", 'Listen: "8443"\n',
                 "listen tcp 8443: address 8443: missing port in address"),
                ("port out of range", 'Listen: "127.0.0.1:70000"\n', "invalid port"),
            ]
            for name, listen, message in cases:
                with self.subTest(name):
                    status, _, stderr = self.run_config(listen + base, running.dir)
                    self.assertEqual(status, 1, stderr)
                    self.assertIn(message, stderr)

    def rsa_key(self, directory):
        key = os.path.join(directory, "rsa.pem")
        subprocess.run(["openssl", "genrsa", "-out", key, "2048"], check=True,
                       capture_output=True)
        return key

    def other_key(self, directory):
        sub = os.path.join(directory, "other")
        os.makedirs(sub, exist_ok=True)
        return harness.make_cert(sub)[1]


if __name__ == "__main__":
    unittest.main()

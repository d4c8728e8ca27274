"""PROXY protocol headers on the plain and the TLS listener, against the real binary: a peer
in ProxyProtocol must send one (v1 or v2) and its source stands for the client in the access
log; LOCAL and UNKNOWN keep the peer's address; a listed peer without a valid header is
closed; anyone else is served as before and a header from them is answered 400. The
listener is dual-stack, so 127.0.0.2 arrives as an IPv4-mapped address."""
import socket
import ssl
import struct
import time
import unittest

import harness

CONFIG = """Listen: :{port}
ListenTLS: 127.0.0.1:{tls_port}
CertFile: cert.pem
KeyFile: key.pem
ProxyProtocol: [127.0.0.2, '2001:db8::/32']
LogLevel: 2
SearchPaths:
  - Match: ^/
    Search: [data]
"""
REQUEST = b"GET /m.txt HTTP/1.0\r\n\r\n"
SIGNATURE = b"\r\n\r\n\x00\r\nQUIT\n"


def v2(command, family, block):
    return SIGNATURE + bytes([command, family]) + struct.pack(">H", len(block)) + block


def tcp4(src, sport, dst="127.0.0.1", dport=80):
    return socket.inet_aton(src) + socket.inet_aton(dst) + struct.pack(">HH", sport, dport)


def tcp6(src, sport, dst="::1", dport=80):
    return (socket.inet_pton(socket.AF_INET6, src) + socket.inet_pton(socket.AF_INET6, dst) +
            struct.pack(">HH", sport, dport))


def connect(port, source):
    s = socket.socket()
    s.settimeout(15)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def read_all(s):
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except ConnectionResetError:
        pass
    return data


class ProxyProtocol(harness.PakSiteCase):
    PREFIX = "vessard-proxy-e2e-"
    MEMBERS = [("m.txt", b"member")]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = harness.Server(CONFIG, directory=cls.dir, wait_tls=True)
        cls.server.start()
        assert harness.wait_for_port(cls.server.port, cls.server.proc)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        super().tearDownClass()

    def logged(self, marker_port):
        """The access line of the request that a client port made, waited for briefly."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            for line in self.server.stderr().splitlines():
                if '"GET /m.txt?%d ' % marker_port in line:
                    return line.split(" ")[0]
            time.sleep(0.02)
        return None

    def test_plain_listener(self):
        # (name, source, header, want answered, want logged client or "" for the peer)
        rows = [
            ("v1 TCP4", "127.0.0.2", b"PROXY TCP4 203.0.113.7 127.0.0.1 51234 80\r\n", True,
             "203.0.113.7:51234"),
            ("v1 TCP6", "127.0.0.2", b"PROXY TCP6 2001:db8::7 ::1 51235 80\r\n", True,
             "[2001:db8::7]:51235"),
            ("v2 TCP4", "127.0.0.2", v2(0x21, 0x11, tcp4("198.51.100.9", 40000)), True,
             "198.51.100.9:40000"),
            ("v2 TCP6 with a TLV", "127.0.0.2",
             v2(0x21, 0x21, tcp6("2001:db8::9", 40001) + b"\x04\x00\x01\x00"), True,
             "[2001:db8::9]:40001"),
            ("v2 LOCAL: a balancer's own check", "127.0.0.2", v2(0x20, 0x00, b""), True, ""),
            ("v1 UNKNOWN", "127.0.0.2", b"PROXY UNKNOWN\r\n", True, ""),
            ("listed peer without a header", "127.0.0.2", b"", False, None),
            ("garbage", "127.0.0.2", b"\x00" * 64, False, None),
            ("truncated v2", "127.0.0.2", v2(0x21, 0x11, tcp4("1.2.3.4", 1))[:20], False, None),
            ("oversized v2", "127.0.0.2", SIGNATURE + b"\x21\x11\xff\xff", False, None),
            ("v2 UNIX family", "127.0.0.2", v2(0x21, 0x31, b"u" * 216), False, None),
            ("v1 wrong family", "127.0.0.2", b"PROXY TCP4 ::1 ::1 1 2\r\n", False, None),
            ("v1 without CRLF", "127.0.0.2", b"PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n", False, None),
            ("unlisted peer, no header", "127.0.0.1", b"", True, ""),
        ]
        for name, source, header, answered, client in rows:
            with self.subTest(name):
                s = connect(self.server.port, source)
                port = s.getsockname()[1]
                request = REQUEST.replace(b"/m.txt", b"/m.txt?%d" % port)
                if name.startswith(("truncated", "oversized")):
                    s.sendall(header)  # an incomplete header, and then the client's end
                    try:
                        s.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass  # the server has closed already: an oversized block needs no more
                else:
                    s.sendall(header + request)
                answer = read_all(s)
                s.close()
                if not answered:
                    self.assertEqual(answer, b"")
                    continue
                self.assertTrue(answer.startswith(b"HTTP/1.0 200 OK"), answer[:80])
                self.assertTrue(answer.endswith(b"member"))
                self.assertEqual(self.logged(port), client or "%s:%d" % (source, port))
        # An unlisted peer may not send a header: it is a request line like any other.
        s = connect(self.server.port, "127.0.0.1")
        s.sendall(b"PROXY TCP4 203.0.113.7 127.0.0.1 51234 80\r\n" + REQUEST)
        self.assertTrue(read_all(s).startswith(b"HTTP/1.1 400 Bad Request"))
        s.close()

    def test_tls_listener_reads_the_header_before_the_handshake(self):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        for name, header, client in [
                ("v2", v2(0x21, 0x11, tcp4("192.0.2.44", 44444)), "192.0.2.44:44444"),
                ("v1", b"PROXY TCP4 192.0.2.45 127.0.0.1 44445 443\r\n", "192.0.2.45:44445")]:
            with self.subTest(name):
                raw = connect(self.server.tls_port, "127.0.0.2")
                port = raw.getsockname()[1]
                raw.sendall(header)
                with context.wrap_socket(raw) as s:
                    s.sendall(REQUEST.replace(b"/m.txt", b"/m.txt?%d" % port))
                    answer = read_all(s)
                self.assertTrue(answer.startswith(b"HTTP/1.0 200 OK"))
                self.assertEqual(self.logged(port), client)
        # Straight to TLS from a listed peer: the ClientHello is no PROXY header.
        raw = connect(self.server.tls_port, "127.0.0.2")
        with self.assertRaises((ssl.SSLError, ConnectionError, OSError)):
            context.wrap_socket(raw).do_handshake()
        raw.close()
        self.assertEqual(harness.curl("-k", "-o", "/dev/null", "-w", "%{http_code}",
                                      self.server.url("/m.txt", tls=True)).stdout, b"200")


if __name__ == "__main__":
    unittest.main()

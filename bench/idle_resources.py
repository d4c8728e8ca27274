"""What idle and stalled clients cost the server: resident memory and descriptors per connection
(or per stream), for one vessard binary, printed as a markdown table.

    python3 bench/idle_resources.py [--vessard PATH] [--scale F]

Each row starts a fresh server on loopback, serves one request to warm it up, takes its resident
size (VmRSS) and descriptor count as the baseline, opens the row's connections, waits for the
figures to settle and reports the growth divided by the count. The clients stay in this process;
every connection is closed and the server ended (by its PID) before the next row.

Rows: idle plain and TLS connections (HTTP/1.1 and h2) that have each been answered one small
request and then say nothing; TLS connections that never send a ClientHello; downloads of a
large file that the client stops reading (plain and TLS); and HTTP/2 streams of one connection
that never get a flow-control window. --scale shrinks the counts for a quick try.
"""
import argparse
import os
import resource
import shutil
import socket
import sys
import tempfile
import time

import h1_client

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
# The bare HTTP/2 client and the server starter of the end-to-end tests.
import h2raw  # noqa: E402
import harness  # noqa: E402

CONFIG = harness.PLAIN_LISTENER + harness.TLS_LISTENER + harness.loose_files("files")
SMALL = b"x" * 4096
LARGE_SIZE = 64 * 1024 * 1024
KiB = 1024


def make_site(directory):
    """The certificate and files/small that every server of these benchmarks serves."""
    harness.make_cert(directory)
    harness.write_files(os.path.join(directory, "files"), {"small": SMALL})


def start(binary, directory):
    """binary serving directory (see make_site), once its TLS port answers."""
    return harness.Server(CONFIG, directory=directory, wait_tls=True, binary=binary).start()


def read_answer(sock):
    """Reads one HTTP/1.1 answer with a Content-Length; returns its body."""
    _, length, body = h1_client.read_head(sock)
    while len(body) < length:
        body += sock.recv(65536)
    return body


def h1_request(path, close=False):
    return ("GET %s HTTP/1.1\r\nHost: x\r\n%s\r\n" % (path, "Connection: close\r\n" if close
                                                    else "")).encode()


def idle_plain(server):
    s = socket.create_connection(("127.0.0.1", server.port))
    s.sendall(h1_request("/small"))
    read_answer(s)
    return s


def idle_tls_h1(server):
    raw = socket.create_connection(("127.0.0.1", server.tls_port))
    s = h1_client.tls_context().wrap_socket(raw)
    s.sendall(h1_request("/small"))
    read_answer(s)
    return s


def idle_tls_h2(server):
    c = h2raw.Client(server.tls_port, timeout=30)
    c.request(1, "/small")
    while True:
        kind, flags, stream, _ = c.read_frame()
        if kind == h2raw.DATA and stream == 1 and flags & h2raw.END_STREAM:
            return c


def no_client_hello(server):
    return socket.create_connection(("127.0.0.1", server.tls_port))


def small_receive_buffer():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    return s


def stalled_plain(server):
    s = small_receive_buffer()
    s.connect(("127.0.0.1", server.port))
    s.sendall(h1_request("/large"))
    return s


def stalled_tls(server):
    s = small_receive_buffer()
    s.connect(("127.0.0.1", server.tls_port))
    s = h1_client.tls_context().wrap_socket(s)
    s.sendall(h1_request("/large"))
    return s


def zero_window_streams(server, count):
    """One connection whose count streams ask for the large file with no window to answer."""
    c = h2raw.Client(server.tls_port, timeout=30, settings=((h2raw.SETTINGS_INITIAL_WINDOW_SIZE,
                                                             0),))
    for i in range(count):
        c.request(2 * i + 1, "/large")
    got = 0
    c.sock.settimeout(2)
    try:
        while got < count:  # every stream has its answer head (HEADERS need no window)
            kind, _, _, _ = c.read_frame()
            got += kind == h2raw.HEADERS
    except OSError:
        pass
    return [c]


def settle(server):
    """Waits until the resident size stops moving (at most five seconds)."""
    last = server.resident_bytes()
    for _ in range(10):
        time.sleep(0.5)
        now = server.resident_bytes()
        if abs(now - last) < 64 * KiB:
            break
        last = now
    return server.resident_bytes(), server.descriptors()


def measure(binary, directory, name, count, open_one=None, open_all=None, unit="connection"):
    server = start(binary, directory)
    held = []
    try:
        idle_plain(server).close()  # warm up: first request, first TLS use
        idle_tls_h1(server).close()
        time.sleep(0.3)
        base_rss, base_fds = server.resident_bytes(), server.descriptors()
        if open_all:
            held = open_all(server, count)
        else:
            for _ in range(count):
                held.append(open_one(server))
        rss, fds = settle(server)
        return {"row": name, "count": count, "unit": unit,
                "kib": (rss - base_rss) / count / KiB, "fds": (fds - base_fds) / count,
                "total_mib": (rss - base_rss) / (1024 * KiB)}
    finally:
        for h in held:
            (h.close if hasattr(h, "close") else h.sock.close)()
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vessard", default=os.path.join(HERE, "..", "build", "release", "src",
                                                          "app", "vessard"))
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # the server inherits it too

    directory = tempfile.mkdtemp(prefix="vessard-idle-")
    try:
        make_site(directory)
        with open(os.path.join(directory, "files", "large"), "wb") as f:
            f.truncate(LARGE_SIZE)

        def n(count):
            return max(1, int(count * args.scale))

        rows = [
            ("idle plain HTTP/1.1", n(10000), idle_plain, None, "connection"),
            ("idle TLS HTTP/1.1", n(1000), idle_tls_h1, None, "connection"),
            ("idle TLS h2", n(1000), idle_tls_h2, None, "connection"),
            ("TLS, no ClientHello", n(1000), no_client_hello, None, "connection"),
            ("stalled plain download", n(1000), stalled_plain, None, "connection"),
            ("stalled TLS download", n(1000), stalled_tls, None, "connection"),
            ("h2 streams at a zero window (one connection)", 100, None, zero_window_streams,
             "stream"),
        ]
        results = [measure(args.vessard, directory, *row) for row in rows]
    finally:
        shutil.rmtree(directory, ignore_errors=True)

    load = os.getloadavg()
    print("| case | count | KiB per %s | descriptors per %s | total MiB |" % ("unit", "unit"))
    print("|---|---|---|---|---|")
    for r in results:
        print("| %s | %d | %.1f | %.2f | %.1f |" % (r["row"], r["count"], r["kib"], r["fds"],
                                                   r["total_mib"]))
    print("\nvessard: %s; load average %.1f %.1f %.1f; %d CPUs" % (
        args.vessard, load[0], load[1], load[2], os.cpu_count()))


if __name__ == "__main__":
    main()

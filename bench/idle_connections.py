"""Holds idle keep-alive connections open against a server while another load runs: opens COUNT
connections to URL (TLS for https), asks for URL once on each and reads the answer, prints
"open COUNT" once all are idle, then waits until SECONDS have passed or it is terminated.

Usage: idle_connections.py URL COUNT SECONDS
"""
import resource
import signal
import socket
import sys
import time
import urllib.parse

import h1_client


def read_answer(conn):
    _, length, body = h1_client.read_head(conn)
    length = length or 0
    while len(body) < length:
        data = conn.recv(65536)
        if not data:
            raise EOFError("answer ended short")
        body += data


def main():
    url = urllib.parse.urlsplit(sys.argv[1])
    count, seconds = int(sys.argv[2]), float(sys.argv[3])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 64), hard))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    ctx = None
    if url.scheme == "https":
        ctx = h1_client.tls_context()
    request = ("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (url.path, url.netloc)).encode()
    conns = []
    deadline = time.monotonic() + seconds
    try:
        for _ in range(count):
            conn = socket.create_connection((url.hostname, url.port), timeout=30)
            if ctx:
                conn = ctx.wrap_socket(conn, server_hostname=url.hostname)
            conn.sendall(request)
            read_answer(conn)
            conns.append(conn)
    except (OSError, EOFError) as e:
        print("failed after %d connections: %s" % (len(conns), e), flush=True)
        return 1
    print("open %d" % count, flush=True)
    # Idle: nothing is sent or read until the end.
    while time.monotonic() < deadline:
        time.sleep(min(1.0, max(0.0, deadline - time.monotonic())))
    return 0


if __name__ == "__main__":
    sys.exit(main())

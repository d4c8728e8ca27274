"""Load for the large-file rows: one keep-alive connection that asks for the same URL again and
again for a given time and reads each body into one large buffer, so that the client, not the
server, is never what limits the rate (wrk reads 8 KiB at a time and tops out near 1.4 GB/s here).

Usage: fetch_large.py URL SECONDS
Prints one JSON line: requests, bytes (bodies), seconds, non-2xx, short and error counts, and
over TLS the protocol and cipher negotiated.
"""
import json
import socket
import sys
import time
import urllib.parse

import h1_client

BUFFER = 4 << 20


def read_head(conn, pending):
    status, length, rest = h1_client.read_head(conn, pending)
    if length is None:
        raise ValueError("answer without Content-Length")
    return status, length, rest


def main():
    url = urllib.parse.urlsplit(sys.argv[1])
    seconds = float(sys.argv[2])
    conn = socket.create_connection((url.hostname, url.port))
    if url.scheme == "https":
        conn = h1_client.tls_context().wrap_socket(conn, server_hostname=url.hostname)
        tls = "%s %s" % (conn.version(), conn.cipher()[0])
    else:
        tls = None
    request = ("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (url.path, url.netloc)).encode()
    view = memoryview(bytearray(BUFFER))
    result = {"requests": 0, "bytes": 0, "non2xx": 0, "short": 0, "errors": 0}
    if tls:
        result["tls"] = tls
    start = time.monotonic()
    pending = b""
    try:
        while time.monotonic() - start < seconds:
            conn.sendall(request)
            status, length, body = read_head(conn, pending)
            pending = b""
            left = length - len(body)
            if left < 0:  # the next answer began early: it cannot, nothing was asked yet
                raise ValueError("more bytes than Content-Length")
            while left:
                n = conn.recv_into(view[:min(left, BUFFER)])
                if not n:
                    result["short"] += 1
                    raise EOFError("body ended short")
                left -= n
            result["requests"] += 1
            result["bytes"] += length
            if not 200 <= status < 300:
                result["non2xx"] += 1
    except (OSError, EOFError, ValueError) as e:
        result["errors"] += 1
        result["error"] = str(e)
    result["seconds"] = time.monotonic() - start
    print(json.dumps(result))


if __name__ == "__main__":
    main()

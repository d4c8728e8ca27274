"""The ceiling for the large-file rows: a bare loop that answers every request on a connection
with one file, its header in one write and its body by sendfile(2), one connection at a time.
It sends the way the fastest peer was seen to (strace): TCP_NODELAY, a non-blocking socket,
256 KiB per sendfile call, and a wait in epoll whenever the socket is full.

Usage: sendfile_server.py PORT FILE   (listens on 127.0.0.1 until it is ended by its PID)
"""
import os
import select
import socket
import sys

CHUNK = 256 * 1024


def send_body(conn, writable, fd, size):
    offset = 0
    while offset < size:
        try:
            sent = os.sendfile(conn.fileno(), fd, offset, min(CHUNK, size - offset))
        except BlockingIOError:
            writable.poll()
            continue
        if sent == 0:
            raise OSError("file ended early")
        offset += sent


def serve(conn, fd, size):
    header = ("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
              "Content-Length: %d\r\n\r\n" % size).encode()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with select.epoll() as writable:
        writable.register(conn.fileno(), select.EPOLLOUT)
        pending = b""
        while True:
            while b"\r\n\r\n" not in pending:
                data = conn.recv(65536)
                if not data:
                    return
                pending += data
            _, pending = pending.split(b"\r\n\r\n", 1)
            conn.sendall(header)
            conn.setblocking(False)
            send_body(conn, writable, fd, size)
            conn.setblocking(True)


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    fd = os.open(path, os.O_RDONLY)
    size = os.fstat(fd).st_size
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        conn, _ = listener.accept()
        with conn:
            try:
                serve(conn, fd, size)
            except OSError:
                pass


if __name__ == "__main__":
    main()

"""Resident memory of vessard while clients hold multipart byte-range answers unread.

Starts the given binary on one loose file, takes its resident size, then opens the clients:
each sends one GET whose "Range" holds the given number of one-byte pieces ("0-0,0-0,...",
which fits the header block limit up to about 262,000 pieces) and then reads nothing, so the
answer stalls once the socket buffers are full. When the server's resident size has stopped
growing, the growth is printed, in all and per client. A measurement, not a test: it asserts
nothing about the figures and ends the server and its clients by itself.

Usage: python3 bench/multipart_memory.py BINARY [--clients 20] [--pieces 262000]
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


def wait_until_steady(pid, seconds=1.0, limit=60.0):
    """The resident size once it has not changed by more than 1% for the given time."""
    deadline = time.monotonic() + limit
    last, since = resident_kib(pid), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = resident_kib(pid)
        if abs(now - last) > last / 100:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= seconds:
            return now
    return last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--clients", type=int, default=20)
    parser.add_argument("--pieces", type=int, default=262000)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="vessard-multipart-")
    proc = None
    clients = []
    try:
        os.makedirs(os.path.join(work, "www"))
        with open(os.path.join(work, "www", "f.bin"), "wb") as f:
            f.write(os.urandom(max(args.pieces, 1) * 2))
        port = free_port()
        config = os.path.join(work, "config.yaml")
        with open(config, "w") as f:
            f.write('Listen: "127.0.0.1:%d"\nDirWhiteList: ["."]\nSearchPaths:\n'
                    '  - Match: "^/"\n    Search: ["%s/www"]\n' % (port, work))
        proc = subprocess.Popen([args.binary, config], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or proc.poll() is not None:
                    raise RuntimeError("vessard did not come up")
                time.sleep(0.05)

        request = (b"GET /f.bin HTTP/1.1\r\nHost: a\r\nRange: bytes=" +
                   b",".join([b"0-0"] * args.pieces) + b"\r\n\r\n")
        # One answer read whole first, so that what every request allocates once is in the
        # baseline and only what a stalled answer holds is counted.
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            s.sendall(request.replace(b"Host: a", b"Host: a\r\nConnection: close"))
            while s.recv(1 << 20):
                pass
        before = wait_until_steady(proc.pid)
        for _ in range(args.clients):
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(request)
            clients.append(s)
        time.sleep(0.5)
        after = wait_until_steady(proc.pid)
        growth = after - before
        print("binary: %s" % args.binary)
        print("request: Range of %d pieces, header block %d bytes" % (args.pieces, len(request)))
        print("resident before: %.1f MiB, with %d stalled clients: %.1f MiB" %
              (before / 1024, args.clients, after / 1024))
        print("growth: %.1f MiB in all, %.2f MiB per client" %
              (growth / 1024, growth / 1024 / max(args.clients, 1)))
    finally:
        for s in clients:
            s.close()
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

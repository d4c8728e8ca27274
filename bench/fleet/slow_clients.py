#!/usr/bin/env python3
"""Memory held by slow clients: N connections each send most of a large header block and then
nothing more. Prints the server's resident memory before, once every block is in, and some
seconds later, without and with HeaderTimeout. Loopback only; bounded in time.

    python3 bench/fleet/slow_clients.py build/release/src/app/vessard [clients] [block KiB]
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import harness  # noqa: E402
from archives import write_pak  # noqa: E402


def rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def run(binary, clients, block, extra, wait):
    d = tempfile.mkdtemp(prefix="vessard-slow-")
    os.makedirs(os.path.join(d, "data"))
    write_pak(os.path.join(d, "data", "a.pak"), [("m", b"x")])
    port = harness.free_port()
    with open(os.path.join(d, "c.yaml"), "w") as f:
        f.write("Listen: 127.0.0.1:%d\n%sSearchPaths:\n  - Match: ^/\n    Search: [data]\n"
                % (port, extra))
    proc = subprocess.Popen([binary, "c.yaml"], cwd=d, stderr=subprocess.DEVNULL)
    try:
        if not harness.wait_for_port(port, proc):
            raise RuntimeError("server did not start")
        time.sleep(0.3)
        before = rss(proc.pid)
        head = b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * (block - 40)
        socks = []
        for _ in range(clients):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(head)  # and never the end of the block
            socks.append(s)
        time.sleep(1.0)  # the server has read what was sent
        loaded = rss(proc.pid)
        time.sleep(wait)
        later = rss(proc.pid)
        open_now = sum(1 for s in socks if not closed(s))
        for s in socks:
            s.close()
        return before, loaded, later, open_now
    finally:
        proc.kill()
        proc.wait()
        harness.shutil.rmtree(d, ignore_errors=True)


def closed(s):
    s.setblocking(False)
    try:
        return s.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def main():
    binary = os.path.abspath(sys.argv[1])
    clients = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    block = (int(sys.argv[3]) if len(sys.argv) > 3 else 1024) * 1024
    print("%d clients, each %d KiB of an unfinished header block" % (clients, block // 1024))
    print("%-22s %10s %12s %14s %12s" % ("", "idle MiB", "loaded MiB", "+5 s MiB", "still open"))
    for name, extra in [("no HeaderTimeout", ""), ("HeaderTimeout: 2s", "HeaderTimeout: 2s\n")]:
        before, loaded, later, open_now = run(binary, clients, block, extra, 5)
        mib = 1024 * 1024
        print("%-22s %10.1f %12.1f %14.1f %12d" % (name, before / mib, loaded / mib, later / mib,
                                                    open_now))


if __name__ == "__main__":
    main()

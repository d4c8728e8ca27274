#!/usr/bin/env python3
"""CPU per request for a 4 KiB stored member, with AdminListen off and on (counting on), in
interleaved runs: wrk over plain HTTP/1.1 keep-alive and h2load over HTTP/2, the server's
user and system time divided by the requests answered. Prints each run and the median of each
side. Loopback only; each run lasts a few seconds.

    python3 bench/fleet/admin_cost.py build/release/src/app/vessard [runs] [seconds]
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import harness  # noqa: E402
from archives import write_pak  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def one(binary, admin, tool, seconds, d):
    port, tls, admin_port = harness.free_port(), harness.free_port(), harness.free_port()
    with open(os.path.join(d, "c.yaml"), "w") as f:
        f.write("Listen: 127.0.0.1:%d\nListenTLS: 127.0.0.1:%d\nCertFile: cert.pem\n"
                "KeyFile: key.pem\n%sSearchPaths:\n  - Match: ^/\n    Search: [data]\n"
                % (port, tls, "AdminListen: 127.0.0.1:%d\n" % admin_port if admin else ""))
    proc = subprocess.Popen([binary, "c.yaml"], cwd=d, stderr=subprocess.DEVNULL)
    try:
        harness.wait_for_port(tls, proc)
        harness.wait_for_port(port, proc)
        start = cpu_seconds(proc.pid)
        if tool == "wrk":
            out = subprocess.run(["wrk", "-t", "2", "-c", "64", "-d", "%ds" % seconds,
                                  "http://127.0.0.1:%d/m4k" % port],
                                 capture_output=True, text=True, timeout=seconds + 30).stdout
            requests = int(re.search(r"(\d+) requests in", out).group(1))
        else:
            out = subprocess.run(["h2load", "-t", "2", "-c", "16", "-m", "16", "-D", str(seconds),
                                  "https://127.0.0.1:%d/m4k" % tls],
                                 capture_output=True, text=True, timeout=seconds + 30).stdout
            requests = int(re.search(r"(\d+) succeeded", out).group(1))
        used = cpu_seconds(proc.pid) - start
        return used / requests * 1e6, requests / seconds
    finally:
        proc.kill()
        proc.wait()


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    d = tempfile.mkdtemp(prefix="vessard-admin-cost-")
    os.makedirs(os.path.join(d, "data"))
    write_pak(os.path.join(d, "data", "a.pak"), [("m4k", os.urandom(4096))])
    harness.make_cert(d)
    try:
        for tool in ("wrk", "h2load"):
            got = {False: [], True: []}
            for i in range(runs):
                for admin in (False, True):
                    us, rate = one(binary, admin, tool, seconds, d)
                    got[admin].append(us)
                    print("%-6s run %d AdminListen %-3s %6.2f us CPU per request, %8.0f req/s" %
                          (tool, i + 1, "on" if admin else "off", us, rate))
            off, on = statistics.median(got[False]), statistics.median(got[True])
            print("%-6s median: off %.2f us, on %.2f us (%+.1f%%)" %
                  (tool, off, on, (on - off) / off * 100))
    finally:
        harness.shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()

"""CPU per request of small HTTP/2 answers: h2load fetches a 4 KiB file over loopback TLS and
the server's user plus system time is read from /proc before and after, for a few short turns.

    python3 bench/h2_small_cpu.py [--vessard PATH] [--requests N] [--turns N]

Prints requests per second and server CPU microseconds per request for each turn. Other work
on the machine moves both; compare binaries in runs made at the same time.
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile

import idle_resources

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vessard", default=os.path.join(idle_resources.HERE, "..", "build",
                                                          "release", "src", "app", "vessard"))
    parser.add_argument("--requests", type=int, default=200000)
    parser.add_argument("--turns", type=int, default=3)
    args = parser.parse_args()
    directory = tempfile.mkdtemp(prefix="vessard-h2cpu-")
    try:
        idle_resources.make_site(directory)
        server = idle_resources.start(args.vessard, directory)
        try:
            url = "https://127.0.0.1:%d/small" % server.tls_port
            for turn in range(args.turns):
                before = cpu_ticks(server.proc.pid)
                r = subprocess.run(["h2load", "-t2", "-c4", "-m20", "-n%d" % args.requests, url],
                                   capture_output=True, timeout=300)
                used = (cpu_ticks(server.proc.pid) - before) / CLOCK_TICKS
                out = r.stdout.decode()
                rate = re.search(r"finished in [\d.]+m?s, ([\d.]+) req/s", out)  # ms on short runs
                ok = re.search(r"(\d+) succeeded", out)
                print("turn %d: %s req/s, %s succeeded, %.2f us CPU per request" % (
                    turn + 1, rate and rate.group(1), ok and ok.group(1),
                    used * 1e6 / args.requests))
        finally:
            server.stop()
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    print("load average %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()

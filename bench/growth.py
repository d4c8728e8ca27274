"""How vessard's cost per request grows with the work: tables for the catalogue size, the number
of Match expressions, idle keep-alive connections held open beside the load, and the number of
server CPUs. bench/growth.sh installs the tools and builds vessard, then calls this.

Each table runs one load against vessard set up several ways (and, given more than one
--vessard, against each binary in turn, so that two builds can be compared in one run). Cells
are summed over turns that rotate through the binaries, as in bench/run.py: the rate, then the
server's CPU microseconds per request from /proc. The load average is printed beside each table.

Usage: python3 bench/growth.py [--seconds N] [--tables members,matches,idle,cpus]
                               [--vessard [LABEL=]PATH ...] [--build-failed]
"""
import argparse
import datetime
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import zlib

import loads
import report
import servers

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import harness  # noqa: E402  (the certificate maker of the end-to-end tests)
HERE = os.path.dirname(os.path.abspath(__file__))
SMALL = 4096
MEMBER_COUNTS = (1, 10_000, 1_000_000)
MATCH_COUNTS = (1, 100, 1_000)
IDLE_COUNTS = (0, 10_000)


def write_many_member_zip(path, count, data):
    """A stored ZIP (a .pkz) of count members named m0000000.bin on. Every central record
    points at the one local header and its bytes, so a million members take 60 MB, not 4 GB
    (a PAK holds at most 44,096)."""
    name0 = b"m0000000.bin"
    crc = zlib.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, crc, len(data),
                        len(data), len(name0), 0) + name0 + data
    record = struct.Struct("<IHHHHHHIIIHHHHHII")
    with open(path, "wb") as f:
        f.write(local)
        chunk = bytearray()
        for i in range(count):
            name = b"m%07d.bin" % i
            chunk += record.pack(0x02014B50, 20, 20, 0, 0, 0, 0x21, crc, len(data), len(data),
                                 len(name), 0, 0, 0, 0, 0, 0) + name
            if len(chunk) >= 1 << 22:
                f.write(chunk)
                chunk = bytearray()
        f.write(chunk)
        cd_size = f.tell() - len(local)
        end64 = f.tell()
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, cd_size,
                            len(local)))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, end64, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, min(count, 0xFFFF),
                            min(count, 0xFFFF), min(cd_size, 0xFFFFFFFF), len(local), 0))


def vessard_yaml(port, tls_port, cert, key, search_paths, keep=False):
    """search_paths: [(match, directory)]; keep sets KeepArchivesOpen."""
    lines = ['Listen: "127.0.0.1:%d"' % port, 'ListenTLS: "127.0.0.1:%d"' % tls_port,
             'CertFile: "%s"' % cert, 'KeyFile: "%s"' % key, "LogLevel: 0"]
    if keep:
        lines.append("KeepArchivesOpen: true")
    lines.append("SearchPaths:")
    for match, directory in search_paths:
        lines += ['  - Match: "%s"' % match, '    Search: ["%s"]' % directory]
    return "\n".join(lines) + "\n"


class Setup:
    """One way of running vessard in a table: its search paths, the URL path asked for, the
    server CPUs and how many idle connections are held open during the load."""

    def __init__(self, label, search_paths, path, cpus, idle=0):
        self.label, self.search_paths, self.path = label, search_paths, path
        self.cpus, self.idle = cpus, idle

    def server(self, name, binary, run_dir, cert, key):
        s = servers.Server(name, run_dir, self.cpus, [binary, "@CONF@"])
        with open(s.config_path, "w") as f:
            f.write(vessard_yaml(s.port, s.tls_port, cert, key, self.search_paths))
        return s


def hold_idle(cpus, url, count, seconds):
    """Starts bench/idle_connections.py, which opens count keep-alive connections, asks one
    request on each and keeps them open for seconds; returns it once all are open."""
    p = subprocess.Popen(["taskset", "-c", cpus, sys.executable,
                          os.path.join(HERE, "idle_connections.py"), url, str(count),
                          str(seconds)], stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline().strip()
    if line != "open %d" % count:
        p.kill()
        p.wait()
        raise RuntimeError("idle connections: " + (line or "helper ended early"))
    return p


def run_cell(server, setup, tool, scheme, load_cpus, seconds):
    url = server.url(scheme, setup.path)
    holder = None
    if setup.idle:
        holder = hold_idle(load_cpus, url, setup.idle, seconds + 120)
    try:
        before = server.cpu_ticks()
        threads = max(1, min(4, len(load_cpus.split(","))))
        if tool == "h2load":
            cell = loads.h2load(load_cpus, url, seconds, threads, 16, 10)
        else:
            cell = loads.wrk(load_cpus, url, seconds, threads, 64)
        cell["cpu_us"] = (server.cpu_ticks() - before) * 1e6 / servers.CLOCK_TICKS
    finally:
        if holder:
            holder.terminate()
            holder.wait(timeout=30)
    return cell


def measure_table(title, setups, rows, binaries, run_dir, cert, key, load_cpus, seconds,
                  rounds=2):
    """rows: [(row label, tool, scheme)]. Returns the markdown lines of one table: a row per
    (row, setup), a column per binary."""
    load_before = os.getloadavg()[0]
    results = {}
    for setup in setups:
        started = []
        try:
            for label, binary in binaries:
                started.append((label, setup.server(label, binary, run_dir, cert, key).start(
                    timeout=300)))
            for row_label, tool, scheme in rows:
                for _ in range(rounds):
                    for label, server in started:
                        try:
                            cell = run_cell(server, setup, tool, scheme, load_cpus,
                                            max(1, seconds // rounds))
                        except (RuntimeError, subprocess.TimeoutExpired, StopIteration) as e:
                            cell = {"failed": str(e).splitlines()[0][:120]}
                        key_ = (row_label, setup.label, label)
                        results[key_] = loads.add_turns(results.get(key_), cell)
                        print("  %-10s %-34s %-28s %s" % (label, row_label, setup.label,
                                                          report.format_cell(cell, "req")),
                              flush=True)
        finally:
            for _, server in started:
                server.stop()
    labels = [label for label, _ in binaries]
    lines = ["### " + title, "",
             "| load | setup | " + " | ".join(labels) + " |",
             "|---|---|" + "---|" * len(labels)]
    for row_label, _, _ in rows:
        for setup in setups:
            cells = [report.format_cell(results.get((row_label, setup.label, l)), "req")
                     for l in labels]
            lines.append("| %s | %s | %s |" % (row_label, setup.label, " | ".join(cells)))
    lines += ["", "Load average (1 min) before, after: %.1f, %.1f" %
              (load_before, os.getloadavg()[0]), ""]
    return lines, results


def per_core_lines(results, setups, rows, labels):
    """For the CPU table: requests per second per server CPU, and its ratio to one CPU's."""
    lines = ["| load | setup | " + " | ".join(l + ": req/s per CPU (vs 1 CPU)" for l in labels)
             + " |", "|---|---|" + "---|" * len(labels)]
    for row_label, _, _ in rows:
        for setup in setups:
            cells = []
            for l in labels:
                cell, base = results.get((row_label, setup.label, l)), \
                    results.get((row_label, setups[0].label, l))
                if not (report.usable(cell) and report.usable(base)):
                    cells.append("")
                    continue
                n = len(setup.cpus.split(","))
                per = report.rate(cell, "req") / n
                cells.append("%.1fk (%.2fx)" % (per / 1000, per / report.rate(base, "req")))
            lines.append("| %s | %s | %s |" % (row_label, setup.label, " | ".join(cells)))
    return lines + [""]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=int, default=6, help="load time per cell, in turns")
    parser.add_argument("--tables", default="members,matches,idle,cpus")
    parser.add_argument("--vessard", action="append",
                        help="[LABEL=]PATH of a binary; repeat to compare builds")
    parser.add_argument("--build-failed", action="store_true",
                        help="the release build failed: say so instead of running an old binary")
    args = parser.parse_args()
    if args.build_failed:
        sys.exit("growth: vessard did not build (see build/bench/build.log)")
    binaries = []
    for i, labelled in enumerate(args.vessard or
                             [os.path.join(REPO, "build/release/src/app/vessard")]):
        label, _, path = labelled.rpartition("=")
        binaries.append((label or ("vessard" if i == 0 else "vessard%d" % (i + 1)),
                         os.path.abspath(path)))
    tables = args.tables.split(",")
    cpus = sorted(os.sched_getaffinity(0))
    n = 4 if len(cpus) >= 8 else max(1, len(cpus) // 2)
    server_cpus = ",".join(map(str, cpus[:n]))
    load_cpus = ",".join(map(str, cpus[n:] or cpus))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    root = tempfile.mkdtemp(prefix="vessard-growth-")
    out = ["# vessard growth tables, %s" % datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S"),
           "", "Servers on CPUs %s unless a table says otherwise, load on CPUs %s; %d s of load "
           "per cell, in turns; cells: rate, then server CPU microseconds per request." %
           (server_cpus, load_cpus, args.seconds), ""]
    try:
        run_dir = os.path.join(root, "run")
        os.makedirs(run_dir)
        cert, key = harness.make_cert(run_dir)
        data = os.urandom(SMALL)
        plain = os.path.join(root, "plain")
        os.makedirs(plain)
        write_many_member_zip(os.path.join(plain, "small.pkz"), 1, data)
        small = "/m0000000.bin"
        keep_alive = [("4 KiB keep-alive (wrk -c64)", "wrk", "http")]

        if "members" in tables:
            setups = []
            for count in MEMBER_COUNTS:
                d = os.path.join(root, "members%d" % count)
                os.makedirs(d)
                write_many_member_zip(os.path.join(d, "many.pkz"), count, data)
                setups.append(Setup("%s members" % format(count, ","), [("^/", d)],
                                    "/m%07d.bin" % (count // 2), server_cpus))
            lines, _ = measure_table("Catalogue size: one archive of N members", setups,
                                     keep_alive, binaries, run_dir, cert, key, load_cpus,
                                     args.seconds)
            out += lines
        if "matches" in tables:
            setups = []
            for count in MATCH_COUNTS:
                # Distinct literal prefixes; the one asked for is the last, so a scan in table
                # order tests every expression before it.
                paths = [("^/d%04d/" % i, plain) for i in range(count)]
                setups.append(Setup("%s Match expressions" % format(count, ","), paths,
                                    "/d%04d%s" % (count - 1, small), server_cpus))
            lines, _ = measure_table("Search paths: N Match expressions", setups, keep_alive,
                                     binaries, run_dir, cert, key, load_cpus, args.seconds)
            out += lines
        if "idle" in tables:
            setups = [Setup("%s idle connections" % format(count, ","), [("^/", plain)], small,
                            server_cpus, count) for count in IDLE_COUNTS]
            rows = keep_alive + [("4 KiB HTTPS/1.1 keep-alive (wrk -c64)", "wrk", "https")]
            lines, _ = measure_table("Connections: idle keep-alive connections held open",
                                     setups, rows, binaries, run_dir, cert, key, load_cpus,
                                     args.seconds)
            out += lines
        if "cpus" in tables:
            setups = [Setup("%d server CPU%s" % (k, "s" if k > 1 else ""), [("^/", plain)],
                            small, ",".join(map(str, cpus[:k]))) for k in (1, 2, 4) if k <= n]
            rows = keep_alive + [("4 KiB HTTP/2 (h2load -c16 -m10)", "h2load", "https")]
            lines, results = measure_table("Cores: server CPUs (one worker loop each)", setups,
                                           rows, binaries, run_dir, cert, key, load_cpus,
                                           args.seconds)
            out += lines + per_core_lines(results, setups, rows, [l for l, _ in binaries])
            if n < 4:
                out.append("This machine has %d CPUs: servers ran on CPUs %s at most, the load "
                           "on CPUs %s." % (len(cpus), server_cpus, load_cpus))
    finally:
        shutil.rmtree(root, ignore_errors=True)

    for label, binary in binaries:
        out.append("- %s: %s" % (label, binary))
    text = "\n".join(out) + "\n"
    print("\n" + text)
    base = report.save_markdown(text, REPO, "growth", "growth-latest.md")
    print("saved %s.md" % os.path.relpath(base, REPO))


if __name__ == "__main__":
    main()

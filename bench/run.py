"""Benchmark driver: vessard (access log off and on) beside nginx, h2o and lighttpd, on the same
bytes, in one run. bench/run.sh installs the tools and builds vessard, then calls this.

Every server is pinned to the same server CPUs and the load tools to the others. For each
workload and server it first checks the answer's bytes once, then runs a bounded load and
reads the server's CPU time (user + system of its whole process tree) before and after. The
table goes to standard output and to build/bench/.

Usage: python3 bench/run.py [--quick] [--seconds N] [--vessard PATH] [--servers a,b,..]
                            [--only workload,..] [--build-failed]
With fewer than 8 CPUs the servers get half of them, and the load tools' thread counts shrink to
the load CPUs (the row labels keep the counts used on a large machine).
"""
import argparse
import dataclasses
import datetime
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import content
import loads
import report
import servers
import verify

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import harness  # noqa: E402  (the certificate maker of the end-to-end tests)
VESSARD_NAMES = ("vessard", "vessard+log", "vessard+keep")
ALL_SERVERS = VESSARD_NAMES + report.PEERS + ("sendfile",)


@dataclasses.dataclass(frozen=True)
class Workload:
    key: str
    label: str
    path: str
    tool: str  # "wrk" (HTTP/1.1), "h2load" (HTTP/2) or "fetch" (fetch_large.py)
    scheme: str = "http"
    threads: int = 4
    conns: int = 64
    streams: int = 1
    headers: tuple = ()
    unit: str = "req"  # "req": req/s; "mb": MB/s; "large": MB/s and CPU per MiB
    only: tuple = ()  # servers that run it; empty means vessard and the peers
    rounds: int = 2  # turns per server, in rotation with the other servers, summed

    @property
    def gzip(self):
        return any(h.lower().startswith("accept-encoding: gzip") for h in self.headers)

    @property
    def original(self):
        return self.path.lstrip("/")


GZIP = ("Accept-Encoding: gzip",)
WORKLOADS = [
    Workload("small", "4 KiB keep-alive (wrk -t4 -c64)", "/small.bin", "wrk"),
    Workload("small-close", "4 KiB, new connection each (wrk -t4 -c64, Connection: close)",
             "/small.bin", "wrk", headers=("Connection: close",)),
    Workload("small-tls", "4 KiB HTTPS/1.1 keep-alive (wrk -t4 -c64)", "/small.bin", "wrk",
             scheme="https"),
    Workload("small-h2", "4 KiB HTTP/2 (h2load -t4 -c16 -m10)", "/small.bin", "h2load",
             scheme="https", conns=16, streams=10),
    Workload("zsmall", "4 KiB keep-alive, stored PKZ member (wrk -t4 -c64)", "/zsmall.bin",
             "wrk", only=VESSARD_NAMES),
    Workload("medium", "1 MiB keep-alive (wrk -t8 -c16), MB/s", "/medium.bin", "wrk",
             threads=8, conns=16, unit="mb"),
    Workload("medium-tls", "1 MiB HTTPS/1.1 keep-alive (wrk -t8 -c16), MB/s", "/medium.bin",
             "wrk", scheme="https", threads=8, conns=16, unit="mb"),
    Workload("medium-h2", "1 MiB HTTP/2 (h2load -t4 -c16 -m1), MB/s", "/medium.bin", "h2load",
             scheme="https", conns=16, unit="mb"),
    Workload("gzip", "1 MiB text as gzip, keep-alive (wrk -t8 -c16)", "/text.txt", "wrk",
             threads=8, conns=16, headers=GZIP),
    Workload("gzip-tls", "1 MiB text as gzip, HTTPS/1.1 (wrk -t8 -c16)", "/text.txt", "wrk",
             scheme="https", threads=8, conns=16, headers=GZIP),
    Workload("gzip-h2", "1 MiB text as gzip, HTTP/2 (h2load -t4 -c16 -m1)", "/text.txt",
             "h2load", scheme="https", conns=16, headers=GZIP),
    Workload("large", "256 MiB, one connection, MB/s", "/large.bin", "fetch",
             unit="large", only=VESSARD_NAMES + report.PEERS + ("sendfile",), rounds=6),
    Workload("large-tls", "256 MiB HTTPS/1.1, one connection, MB/s", "/large.bin",
             "fetch", scheme="https", unit="large", rounds=6),
]


def cpu_plan():
    """(server CPUs, load CPUs) as taskset lists: four for the servers where eight or more
    exist, else half of them."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        return str(cpus[0]), str(cpus[0]), 1
    n = 4 if len(cpus) >= 8 else len(cpus) // 2
    return ",".join(map(str, cpus[:n])), ",".join(map(str, cpus[n:])), n


def run_load(w, url, load_cpus, load_count, seconds):
    threads = max(1, min(w.threads, load_count, w.conns))
    if w.tool == "wrk":
        return loads.wrk(load_cpus, url, seconds, threads, w.conns, w.headers)
    if w.tool == "h2load":
        return loads.h2load(load_cpus, url, seconds, threads, w.conns, w.streams, w.headers)
    return loads.fetch_large(load_cpus, url, seconds)


def measure(server, w, load_cpus, load_count, seconds, sha, scratch, first):
    url = server.url(w.scheme, w.path)
    if first:
        wrong = verify.check(url, "h2" if w.tool == "h2load" else "h1", sha, w.gzip, scratch)
        if wrong:
            return {"failed": wrong}
    before = server.cpu_ticks()
    cell = run_load(w, url, load_cpus, load_count, seconds)
    cell["cpu_us"] = (server.cpu_ticks() - before) * 1e6 / servers.CLOCK_TICKS
    if first and w.scheme == "https" and "tls" not in cell:
        # wrk does not say what it negotiated; a client with the same default offer does.
        cell["tls"] = loads.negotiated(server.tls_port, "http/1.1") or "handshake failed"
    if server.name == "vessard+log":
        # The log must really be on: at least one line per answer counted.
        with open(server.stderr_path, "rb") as f:
            lines = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
        if lines < cell["requests"]:
            cell["problems"].append("only %d log lines" % lines)
        os.truncate(server.stderr_path, 0)
    return cell


def add(old, new):
    """One cell from two turns of the same load, keeping what either says was negotiated."""
    summed = loads.add_turns(old, new)
    if "failed" not in summed and old is not None and ("tls" in old or "tls" in new):
        summed["tls"] = old.get("tls") or new.get("tls")
    return summed


def versions():
    def first_line(argv):
        try:
            out = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        except OSError:
            return "missing"
        return (out.stdout + out.stderr).strip().splitlines()[0]
    commit = first_line(["git", "-C", REPO, "log", "-1", "--format=%h %s"])
    dirty = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--", "src"],
                           capture_output=True, text=True).stdout.strip()
    if dirty:
        commit += " (the build also had uncommitted changes in src/)"
    return {
        "nginx": first_line(["nginx", "-v"]),
        "h2o": first_line(["h2o", "--version"]),
        "lighttpd": first_line(["lighttpd", "-v"]),
        "wrk": first_line(["wrk", "-v"]),
        "h2load": first_line(["h2load", "--version"]),
        "vessard commit": commit,
    }


def make_servers(names, binary, run_dir, server_cpus, workers, cert, key, root, originals):
    made = []
    if "vessard" in names:
        made.append(servers.vessard_server("vessard", binary, run_dir, server_cpus, cert, key,
                                           os.path.join(root, "archives"), 0))
    if "vessard+log" in names:
        made.append(servers.vessard_server("vessard+log", binary, run_dir, server_cpus, cert,
                                           key, os.path.join(root, "archives"), 2))
    if "vessard+keep" in names:
        made.append(servers.vessard_server("vessard+keep", binary, run_dir, server_cpus, cert,
                                           key, os.path.join(root, "archives"), 0, keep=True))
    made += [s for s in servers.peer_servers(run_dir, server_cpus, workers, cert, key,
                                             os.path.join(root, "loose")) if s.name in names]
    if "sendfile" in names:
        made.append(servers.sendfile_server(run_dir, server_cpus, originals["large.bin"]))
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="2-second runs")
    parser.add_argument("--seconds", type=int,
                        help="load time per server and workload, split into turns (default 6)")
    parser.add_argument("--vessard", default=os.path.join(REPO, "build/release/src/app/vessard"))
    parser.add_argument("--servers", default=",".join(ALL_SERVERS))
    parser.add_argument("--only", help="comma-separated workload keys to run")
    parser.add_argument("--build-failed", action="store_true",
                        help="show vessard as not built instead of running an older binary")
    args = parser.parse_args()
    seconds = args.seconds or (2 if args.quick else 6)
    binary = os.path.abspath(args.vessard)
    names = [n for n in args.servers.split(",") if n]
    workloads = [w for w in WORKLOADS if not args.only or w.key in args.only.split(",")]
    server_cpus, load_cpus, workers = cpu_plan()
    load_count = len(load_cpus.split(","))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    load_before = os.getloadavg()[0]
    info = versions()  # before the run: the commit that was built, not one made meanwhile

    root = tempfile.mkdtemp(prefix="vessard-bench-")
    started, unavailable = [], {}
    results = {w.key: {} for w in workloads}
    memory = {}
    try:
        print("generating content in %s" % root, flush=True)
        originals = content.make_content(root)
        shas = {name: verify.sha256_file(path) for name, path in originals.items()}
        run_dir = os.path.join(root, "run")
        os.makedirs(run_dir)
        cert, key = harness.make_cert(run_dir)
        if args.build_failed or not (os.path.isfile(binary) and os.access(binary, os.X_OK)):
            for n in VESSARD_NAMES:
                if n in names:
                    unavailable[n] = "release build failed" if args.build_failed else "not built"
        for server in make_servers(names, binary, run_dir, server_cpus, workers, cert,
                                   key, root, originals):
            if server.name in unavailable:
                continue
            try:
                started.append(server.start())
                memory[server.name] = [server.rss_mib(), None]
            except RuntimeError as e:
                print(str(e), file=sys.stderr)
                unavailable[server.name] = "did not start"
        print("servers on CPUs %s (%d workers each), load on CPUs %s, %d s per run" %
              (server_cpus, workers, load_cpus, seconds), flush=True)

        for w in workloads:
            for turn in range(w.rounds):
                for server in started:
                    if server.name not in (w.only or VESSARD_NAMES + report.PEERS):
                        continue
                    if server.proc.poll() is not None:
                        results[w.key][server.name] = {"failed": "server exited"}
                        continue
                    try:
                        cell = measure(server, w, load_cpus, load_count,
                                       max(1, seconds // w.rounds), shas[w.original], root,
                                       turn == 0)
                    except (RuntimeError, subprocess.TimeoutExpired, StopIteration) as e:
                        cell = {"failed": str(e).splitlines()[0][:120]}
                    results[w.key][server.name] = add(results[w.key].get(server.name), cell)
                    memory[server.name][1] = max(memory[server.name][1] or 0, server.rss_mib())
                    busy = ", %.1f CPUs busy" % report.busy_cpus(cell) if "cpu_us" in cell else ""
                    print("  %-12s %-60s %s%s" % (server.name, w.label,
                                                   report.format_cell(cell, w.unit), busy),
                          flush=True)
                    time.sleep(0.5)
        for name, reason in unavailable.items():
            for w in workloads:
                if name in (w.only or VESSARD_NAMES + report.PEERS):
                    results[w.key][name] = {"skipped": reason}
    finally:
        for server in started:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)

    columns = [n for n in ALL_SERVERS if n in names]
    stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    # Other work on the machine moves every figure: say how busy it was.
    info["load average (1 min) before, after"] = "%.1f, %.1f" % (load_before,
                                                                os.getloadavg()[0])
    text = "\n".join([
        "# vessard benchmark, %s" % stamp,
        "",
        "Servers on CPUs %s (%d workers or threads each), load on CPUs %s; %d s of load per "
        "cell, in turns. Cells: "
        "rate, then the server's CPU microseconds per request (per MiB on the 256 MiB rows). "
        "vessard serves archive members, the peers the same bytes as loose files." %
        (server_cpus, workers, load_cpus, seconds),
        "",
        report.table(workloads, results, columns),
        "",
        report.memory_table(memory, columns),
        "",
    ] + ["- %s: %s" % kv for kv in info.items()]) + "\n"
    print("\n" + text)
    base = report.save_markdown(text, REPO, "bench", "latest.md")
    with open(base + ".json", "w") as f:
        json.dump({"results": results, "memory": memory, "versions": info}, f, indent=1)
    print("saved %s.md" % os.path.relpath(base, REPO))


if __name__ == "__main__":
    main()

"""Runs one bounded load against one URL on the load CPUs and returns what it measured:
requests, bytes, seconds, and a list of problems (non-2xx answers, socket errors).

wrk drives HTTP/1.1 (plain and TLS), h2load HTTP/2, fetch_large.py the one-connection large
file rows. Each tool is killed by its own PID if it overruns its time by a wide margin.
"""
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run_tool(argv, seconds):
    out = subprocess.run(argv, capture_output=True, text=True, timeout=seconds + 60)
    if out.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (argv[3], out.returncode, out.stderr[-500:]))
    return out.stdout


def wrk(cpus, url, seconds, threads, conns, headers=()):
    argv = ["taskset", "-c", cpus, "wrk", "-t%d" % threads, "-c%d" % conns, "-d%ds" % seconds,
            "--timeout", "10s", "-s", os.path.join(HERE, "wrk_summary.lua")]
    for h in headers:
        argv += ["-H", h]
    stdout = run_tool(argv + [url], seconds)
    line = next(l for l in stdout.splitlines() if l.startswith("WRK_SUMMARY "))
    s = json.loads(line.split(" ", 1)[1])
    problems = ["%d %s errors" % (s[k], k) for k in ("connect", "read", "write", "timeout") if s[k]]
    if s["status"]:
        problems.append("%d answers >= 400" % s["status"])
    return {"requests": s["requests"], "bytes": s["bytes"], "seconds": s["duration_us"] / 1e6,
            "problems": problems}


def h2load(cpus, url, seconds, threads, conns, streams, headers=()):
    argv = ["taskset", "-c", cpus, "h2load", "-t%d" % threads, "-c%d" % conns,
            "-m%d" % streams, "-D%d" % seconds]
    for h in headers:
        argv += ["-H", h]
    stdout = run_tool(argv + [url], seconds)

    def grab(pattern):
        m = re.search(pattern, stdout)
        if not m:
            raise RuntimeError("h2load output lacks %r:\n%s" % (pattern, stdout[-1500:]))
        return m.groups()

    secs, = grab(r"finished in ([\d.]+)s")
    done, failed, errored, timeout = grab(
        r"requests: \d+ total, \d+ started, (\d+) done, \d+ succeeded, (\d+) failed, "
        r"(\d+) errored, (\d+) timeout")
    ok, s3, s4, s5 = grab(r"status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx")
    total_bytes, = grab(r"traffic: \S+ \((\d+)\) total")
    # h2load names what it negotiated; the row shows it beside the figures.
    tls = re.search(r"TLS Protocol: (\S+)\s+Cipher: (\S+)", stdout)
    problems = ["%s %s" % (v, k) for k, v in
                (("failed", failed), ("errored", errored), ("timed out", timeout),
                 ("3xx", s3), ("4xx", s4), ("5xx", s5)) if int(v)]
    cell = {"requests": int(ok), "bytes": int(total_bytes), "seconds": float(secs),
            "problems": problems}
    if tls:
        cell["tls"] = "%s %s" % tls.groups()
    return cell


def fetch_large(cpus, url, seconds):
    argv = ["taskset", "-c", cpus, sys.executable, os.path.join(HERE, "fetch_large.py"), url,
            str(seconds)]
    s = json.loads(run_tool(argv, seconds).strip().splitlines()[-1])
    problems = ["%d %s" % (s[k], k) for k in ("non2xx", "short") if s[k]]
    if s["errors"]:
        problems.append(s.get("error", "error"))
    cell = {"requests": s["requests"], "bytes": s["bytes"], "seconds": s["seconds"],
            "problems": problems}
    if "tls" in s:
        cell["tls"] = s["tls"]
    return cell


def negotiated(port, alpn):
    """Protocol and cipher a client with OpenSSL's default offer (as wrk makes it) gets from
    the TLS port, as "TLSv1.3 TLS_AES_256_GCM_SHA384", or None if the handshake failed."""
    out = subprocess.run(["openssl", "s_client", "-brief", "-connect", "127.0.0.1:%d" % port,
                          "-alpn", alpn], input="", capture_output=True, text=True,
                         errors="replace", timeout=20)
    found = dict(re.findall(r"^(Protocol version|Ciphersuite): (\S+)", out.stderr, re.M))
    if len(found) < 2:
        return None
    return "%s %s" % (found["Protocol version"], found["Ciphersuite"])


def add_turns(old, new):
    """One cell from two turns of the same load: their sums, or the first failure."""
    if old is None or "failed" in new:
        return new
    if "failed" in old:
        return old
    return {k: old[k] + new[k] for k in ("requests", "bytes", "seconds", "cpu_us", "problems")}

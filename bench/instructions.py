"""Instructions per request of vessard under callgrind: a count that does not move with the load
on the machine, for comparing builds change by change where the timed rows are too noisy.

vessard runs under `valgrind --tool=callgrind` on one CPU (so one worker loop) serving the
benchmark's 4 KiB member; for each load, h2load first warms the connections' paths up, the
counters are zeroed, then it sends exactly --requests requests and the counters are dumped.
The table gives the instructions (Ir) per request of the whole process, the kernel excluded,
per binary. With --annotate the dumps are kept and callgrind_annotate shows where they went.

Usage: python3 bench/instructions.py [--requests N] [--vessard [LABEL=]PATH ...]
                                     [--kept LABEL=PATH ...] [--annotate]
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import growth
import servers

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOADS = [
    ("4 KiB keep-alive, HTTP/1.1 (h2load --h1 -c4)", "http", ["--h1", "-c4"]),
    ("4 KiB HTTPS/1.1 (h2load --h1 -c4)", "https", ["--h1", "-c4"]),
    ("4 KiB HTTP/2 (h2load -c4 -m10)", "https", ["-c4", "-m10"]),
]


def h2load(url, n, extra):
    out = subprocess.run(["h2load", "-n%d" % n, "-t1"] + extra + [url], capture_output=True,
                         text=True, timeout=600)
    m = re.search(r"(\d+) succeeded", out.stdout)
    if out.returncode != 0 or not m or int(m.group(1)) != n:
        raise RuntimeError("h2load: " + (out.stdout + out.stderr)[-500:])


def total_ir(dump):
    with open(dump) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError("no totals in " + dump)


def measure(label, binary, kept, root, cert, key, requests, keep):
    out_dir = os.path.join(root, "cg-" + label)
    os.makedirs(out_dir)
    s = servers.Server(label, root, "0", ["valgrind", "--tool=callgrind", "--quiet",
                                           "--callgrind-out-file=%s/cg.%%p" % out_dir,
                                           binary, "@CONF@"])
    with open(s.config_path, "w") as f:
        f.write(growth.vessard_yaml(s.port, s.tls_port, cert, key, [("^/", root + "/plain")],
                                    keep=kept))
    s.start(timeout=120)
    pid = s.proc.pid
    results = []
    try:
        for name, scheme, extra in LOADS:
            url = s.url(scheme, "/m0000000.bin")
            h2load(url, 400, extra)
            subprocess.run(["callgrind_control", "--zero", str(pid)], check=True,
                           capture_output=True, timeout=60)
            h2load(url, requests, extra)
            before = set(glob.glob(out_dir + "/cg.*"))
            subprocess.run(["callgrind_control", "--dump=load%d" % len(results), str(pid)], check=True,
                           capture_output=True, timeout=60)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                new = set(glob.glob(out_dir + "/cg.*")) - before
                if new:
                    break
                time.sleep(0.2)
            if not new:
                raise RuntimeError("no dump in %s: %s" % (out_dir, os.listdir(out_dir)))
            dump = max(new, key=os.path.getmtime)
            time.sleep(0.5)  # let valgrind finish writing it
            results.append(total_ir(dump) / requests)
            if keep:
                kept = os.path.join(REPO, "build", "bench", "callgrind.%s.%d" %
                                    (label, len(results)))
                shutil.copyfile(dump, kept)
                print("  %s, %s: %s" % (label, name, os.path.relpath(kept, REPO)), flush=True)
    finally:
        s.stop()
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--requests", type=int, default=20000)
    parser.add_argument("--vessard", action="append", help="[LABEL=]PATH; repeat to compare")
    parser.add_argument("--kept", action="append",
                        help="LABEL=PATH of a binary to run with KeepArchivesOpen: true")
    parser.add_argument("--annotate", action="store_true",
                        help="keep each dump under build/bench/ for callgrind_annotate")
    args = parser.parse_args()
    binaries = []
    for i, labelled in enumerate(args.vessard or
                             [os.path.join(REPO, "build/release/src/app/vessard")]):
        label, _, path = labelled.rpartition("=")
        binaries.append((label or "vessard%d" % (i + 1), os.path.abspath(path), False))
    for labelled in args.kept or []:
        label, _, path = labelled.rpartition("=")
        binaries.append((label or "kept", os.path.abspath(path), True))
    if args.annotate:
        os.makedirs(os.path.join(REPO, "build", "bench"), exist_ok=True)
    root = tempfile.mkdtemp(prefix="vessard-instructions-")
    try:
        cert, key = os.path.join(root, "cert.pem"), os.path.join(root, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1"], check=True,
                       capture_output=True)
        os.makedirs(root + "/plain")
        growth.write_many_member_zip(root + "/plain/small.pkz", 1, os.urandom(growth.SMALL))
        table = {label: measure(label, binary, kept, root, cert, key, args.requests,
                                args.annotate)
                 for label, binary, kept in binaries}
    finally:
        shutil.rmtree(root, ignore_errors=True)
    labels = [l for l, _, _ in binaries]
    print("\n| instructions per request (callgrind, user space) | " + " | ".join(labels) + " |")
    print("|---|" + "---|" * len(labels))
    for i, (name, _, _) in enumerate(LOADS):
        print("| %s | %s |" % (name, " | ".join("{:,.0f}".format(table[l][i]) for l in labels)))
    for label, binary, kept in binaries:
        print("- %s: %s%s" % (label, binary, ", KeepArchivesOpen: true" if kept else ""))


if __name__ == "__main__":
    sys.exit(main())

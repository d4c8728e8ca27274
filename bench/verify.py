"""Checks once, before any timing, that a server answers a workload's URL with 200 and the
right bytes: curl fetches it over the workload's protocol, and the body (gunzipped when gzip was
asked for, which must then be the answer's coding) is compared with the original by SHA-256.
"""
import gzip
import hashlib
import os
import subprocess


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def check(url, protocol, original_sha, gzip_wanted, scratch):
    """Returns None when the answer is right, else what is wrong with it."""
    body = os.path.join(scratch, "verify.body")
    head = os.path.join(scratch, "verify.head")
    argv = ["curl", "-sS", "-k", "--max-time", "60", "-o", body, "-D", head,
            "-w", "%{http_code} %{http_version}"]
    argv.append("--http2" if protocol == "h2" else "--http1.1")
    if gzip_wanted:
        argv += ["-H", "Accept-Encoding: gzip"]
    out = subprocess.run(argv + [url], capture_output=True, text=True, timeout=90)
    if out.returncode != 0:
        return "curl failed: " + out.stderr.strip()
    code, version = out.stdout.split()
    if code != "200":
        return "status " + code
    if (protocol == "h2") != (version == "2"):
        return "answered over HTTP/" + version
    with open(head, "rb") as f:
        headers = f.read().decode("latin-1").lower()
    if gzip_wanted:
        if "content-encoding: gzip" not in headers:
            return "no Content-Encoding: gzip"
        with open(body, "rb") as f:
            got = hashlib.sha256(gzip.decompress(f.read())).hexdigest()
    else:
        got = sha256_file(body)
    os.unlink(body)
    if got != original_sha:
        return "wrong bytes"
    return None

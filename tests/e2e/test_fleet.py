"""The fleet example (examples/fleet) run as an operator would: three replicas of the real
binary behind Debian's HAProxy (a TCP-mode frontend for TLS and HTTP/2, an HTTP-mode one,
both sending PROXY v2), under load from a second loopback address while the example's
rolling-restart script restarts every replica in turn; then nginx's proxy_cache in front.

Every body is checked by SHA-256. Passing means zero failed requests, zero truncated bodies,
access lines that name the real client (127.0.0.2), and a cache that gives a gzip client and
an identity client each their own bytes. The figures are printed for the record."""
import gzip
import hashlib
import http.client
import os
import random
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile

import harness
from archives import write_pak

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                       "fleet")
CLIENT = "127.0.0.2"
PORTS = [8080, 8081, 8082, 8083, 8088, 8443, 8444, 8445, 8446, 9081, 9082, 9083]
LOAD_BOUND = 120  # seconds the load may run at most, restarts included


def sha(b):
    return hashlib.sha256(b).hexdigest()


def stable_ports(count):
    """Free ports below the ephemeral range: a replica's port is unbound while it restarts,
    and an outgoing connection (HAProxy's, the load's) must not take it as its source port."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    rng = random.Random(os.getpid())
    ports = []
    while len(ports) < count:
        port = rng.randrange(max(1024, low - 12000), low)
        if port in ports:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        ports.append(port)
    return ports


class Figures:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = self.bytes = self.failures = self.truncated = self.retries = 0
        self.problems = []

    def add(self, **kw):
        with self.lock:
            for k, v in kw.items():
                setattr(self, k, getattr(self, k) + v)

    def problem(self, text):
        with self.lock:
            self.failures += 1
            if len(self.problems) < 20:
                self.problems.append(text)


class Client(threading.Thread):
    """Keep-alive requests through one frontend until stopped. A request that finds its
    reused connection closed before any answer is sent again on a new one (as HTTP clients
    do for safe methods); any other error, a status but 200, or a body whose hash differs is
    a failure."""

    def __init__(self, port, tls, paths, want, figures, stop, read_rate=None):
        super().__init__(daemon=True)
        self.port, self.tls, self.paths, self.want = port, tls, paths, want
        self.figures, self.stop, self.read_rate = figures, stop, read_rate
        self.conn, self.used = None, False

    def connect(self):
        if self.tls:
            ctx = ssl.create_default_context()
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            ctx.set_alpn_protocols(["http/1.1"])
            self.conn = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=30,
                                                    context=ctx, source_address=(CLIENT, 0))
        else:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30,
                                                   source_address=(CLIENT, 0))
        self.used = False

    def drop(self):
        if self.conn:
            self.conn.close()
        self.conn = None

    def one(self, path):
        for _ in range(3):
            if self.conn is None:
                self.connect()
            reused = self.used
            try:
                self.conn.request("GET", path)
                resp = self.conn.getresponse()
            except (http.client.RemoteDisconnected, ConnectionError, ssl.SSLError, OSError) as e:
                self.drop()
                if reused:
                    self.figures.add(retries=1)
                    continue
                self.figures.problem("%s: %r" % (path, e))
                return
            self.used = True
            try:
                if self.read_rate:
                    body = b""
                    while True:
                        piece = resp.read(self.read_rate // 20)
                        if not piece:
                            break
                        body += piece
                        time.sleep(0.05)
                else:
                    body = resp.read()
            except (http.client.IncompleteRead, ConnectionError, ssl.SSLError, OSError) as e:
                self.drop()
                self.figures.add(truncated=1)
                self.figures.problem("%s: body cut: %r" % (path, e))
                return
            if resp.will_close:
                self.drop()
            self.figures.add(requests=1, bytes=len(body))
            if resp.status != 200:
                self.figures.problem("%s: status %d" % (path, resp.status))
            elif sha(body) != self.want[path]:
                self.figures.add(truncated=1)
                self.figures.problem("%s: %d bytes, hash differs" % (path, len(body)))
            return
        self.figures.problem("%s: three closed connections in a row" % path)

    def run(self):
        rng = random.Random(self.ident)
        while not self.stop.is_set():
            self.one(rng.choice(self.paths))
        self.drop()


class H2Client(threading.Thread):
    """HTTP/2 through the TCP-mode frontend: curl fetches a batch of paths per run, over one
    connection while the replica lets it, each body written to its own file and checked."""

    def __init__(self, port, paths, want, figures, stop, directory):
        super().__init__(daemon=True)
        self.port, self.paths, self.want = port, paths, want
        self.figures, self.stop, self.dir = figures, stop, directory

    def run(self):
        rng = random.Random(7)
        batch = 0
        while not self.stop.is_set():
            batch += 1
            chosen = [rng.choice(self.paths) for _ in range(20)]
            args = ["curl", "-sS", "-k", "--http2", "--interface", CLIENT, "--max-time", "60",
                    "-w", "%{http_version} %{http_code}\\n"]
            outs = []
            for i, path in enumerate(chosen):
                out = os.path.join(self.dir, "h2-%d-%d" % (batch % 2, i))
                outs.append(out)
                args += ["-o", out, "https://127.0.0.1:%d%s" % (self.port, path)]
            r = subprocess.run(args, capture_output=True, timeout=90)
            lines = r.stdout.decode().split()
            if r.returncode != 0:
                self.figures.problem("h2 batch: curl %d: %s" % (r.returncode, r.stderr[-300:]))
                continue
            for i, path in enumerate(chosen):
                with open(outs[i], "rb") as f:
                    body = f.read()
                self.figures.add(requests=1, bytes=len(body))
                if lines[2 * i:2 * i + 2] != ["2", "200"]:
                    self.figures.problem("h2 %s: %s" % (path, lines[2 * i:2 * i + 2]))
                elif sha(body) != self.want[path]:
                    self.figures.add(truncated=1)
                    self.figures.problem("h2 %s: hash differs" % path)


class Fleet(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vessard-fleet-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.procs = []
        self.addCleanup(self.stop_all)
        self.ports = dict(zip(PORTS, stable_ports(len(PORTS))))
        for name in os.listdir(EXAMPLE):
            with open(os.path.join(EXAMPLE, name)) as f:
                text = f.read()
            # The example's fixed ports become free ones; nothing else changes.
            text = re.sub(r"(?<=[: ])(%s)\b" % "|".join(map(str, PORTS)),
                          lambda m: str(self.ports[int(m.group(1))]), text)
            path = os.path.join(self.dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, os.stat(os.path.join(EXAMPLE, name)).st_mode)
        harness.make_cert(self.dir)
        self.want = self.make_data()
        self.env = dict(os.environ, VESSARD=os.path.abspath(harness.BINARY))

    def make_data(self):
        rng = random.Random(12)
        data = os.path.join(self.dir, "data")
        os.makedirs(data)
        small = [("s/%03d.bin" % i, rng.randbytes(rng.randint(100, 40000))) for i in range(300)]
        write_pak(os.path.join(data, "small.pak"), small)
        large = [("l/%d.bin" % i, rng.randbytes(6 * 1024 * 1024)) for i in range(4)]
        write_pak(os.path.join(data, "large.pak"), large)
        text = ("".join("line %d of a member that compresses well\n" % i
                        for i in range(20000))).encode()
        with zipfile.ZipFile(os.path.join(data, "packed.pkz"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("t/text.txt", text)
        self.text = text
        want = {"/" + name: sha(body) for name, body in small + large}
        want["/t/text.txt"] = sha(text)
        self.small_paths = ["/" + n for n, _ in small] + ["/t/text.txt"]
        self.large_paths = ["/" + n for n, _ in large]
        return want

    def log_file(self, name):
        f = open(os.path.join(self.dir, name), "wb")
        self.addCleanup(f.close)
        return f

    def spawn(self, args, log):
        p = subprocess.Popen(args, cwd=self.dir, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=self.log_file(log))
        self.procs.append(p)
        return p

    def replica_pids(self):
        pids = []
        for n in (1, 2, 3):
            path = os.path.join(self.dir, "run", "replica%d.pid" % n)
            if os.path.exists(path):
                with open(path) as f:
                    pids.append(int(f.read()))
        return pids

    def stop_all(self):
        for pid in self.replica_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        # SIGTERM first: a killed nginx master leaves its worker processes running.
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(timeout=10)

    def healthy(self, n, timeout=30):
        port = self.ports[9080 + n]
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r = harness.curl("-fsS", "--max-time", "1", "http://127.0.0.1:%d/healthz" % port,
                             timeout=2)
            if r.returncode == 0:
                return True
            time.sleep(0.1)
        return False

    def through(self, port, path, headers=()):
        args = ["--interface", CLIENT, "-D", "-", "-o", os.path.join(self.dir, "body")]
        for h in headers:
            args += ["-H", h]
        r = harness.curl(*args, "http://127.0.0.1:%d%s" % (port, path))
        with open(os.path.join(self.dir, "body"), "rb") as f:
            body = f.read()
        fields = {}
        for line in r.stdout.decode().split("\r\n")[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                fields[k.strip().lower()] = v.strip()
        return fields, body

    def test_rolling_restart_under_load_then_the_cache(self):
        for n in (1, 2, 3):
            subprocess.run(["./start-replica.sh", str(n)], cwd=self.dir, env=self.env, check=True)
        for n in (1, 2, 3):
            self.assertTrue(self.healthy(n), "replica %d did not come up" % n)
        self.spawn(["haproxy", "-db", "-f", "haproxy.cfg"], "haproxy.log")
        http_port, tls_port = self.ports[8080], self.ports[8443]
        self.assertTrue(harness.wait_for_port(http_port, self.procs[-1]))
        time.sleep(2)  # two checks: every replica UP

        figures, stop = Figures(), threading.Event()
        paths = self.small_paths * 1 + self.large_paths  # mostly small, now and then large
        clients = [Client(http_port, False, paths, self.want, figures, stop) for _ in range(3)]
        clients += [Client(tls_port, True, paths, self.want, figures, stop) for _ in range(2)]
        clients.append(Client(http_port, False, self.large_paths, self.want, figures, stop,
                              read_rate=8 * 1024 * 1024))
        clients.append(H2Client(tls_port, paths, self.want, figures, stop, self.dir))
        began = time.monotonic()
        for c in clients:
            c.start()
        time.sleep(3)
        old = self.replica_pids()
        roll = subprocess.run(["./rolling-restart.sh"], cwd=self.dir, env=dict(self.env,
                              RISE_WAIT="2"), capture_output=True, timeout=LOAD_BOUND)
        time.sleep(2)
        stop.set()
        for c in clients:
            c.join(90)
        took = time.monotonic() - began
        if roll.returncode != 0:
            for n in (1, 2, 3):
                with open(os.path.join(self.dir, "run", "replica%d.log" % n)) as f:
                    print("replica %d log ends:\n%s" % (n, "".join(f.readlines()[-5:])))
        self.assertEqual(roll.returncode, 0, roll.stdout + roll.stderr)
        new = self.replica_pids()
        self.assertEqual(len(set(old) & set(new)), 0, "every replica was restarted")

        logs = ""
        for n in (1, 2, 3):
            with open(os.path.join(self.dir, "run", "replica%d.log" % n)) as f:
                logs += f.read()
        access = [l for l in logs.splitlines() if '"GET /' in l]
        if roll.stderr:
            print("\nrolling restart said: " + roll.stderr.decode().strip())
        print("\nrolling restart under load: %d requests, %d bytes checked by SHA-256, "
              "%d failed, %d truncated, %d sent again after a closed keep-alive connection, "
              "%.1f s; %d access lines" % (figures.requests, figures.bytes, figures.failures,
                                           figures.truncated, figures.retries, took, len(access)))
        self.assertEqual(figures.problems, [])
        self.assertEqual((figures.failures, figures.truncated), (0, 0))
        self.assertGreater(figures.requests, 500)
        self.assertNotIn("cut after DrainTimeout", logs)
        self.assertGreater(len(access), 500)
        strangers = [l for l in access if not l.startswith(CLIENT + ":")]
        self.assertEqual(strangers[:5], [], "access lines name the real client")

        # The caching front: one client asks for gzip, the next for no coding at all.
        self.spawn(["nginx", "-p", self.dir + "/", "-c", "nginx.conf",
                    "-g", "daemon off; user %s;" % ("root" if os.getuid() == 0 else
                                                     os.environ.get("USER", "nobody"))],
                   "nginx.log")
        cache_port = self.ports[8088]
        self.assertTrue(harness.wait_for_port(cache_port, self.procs[-1]))
        zipped, zbody = self.through(cache_port, "/t/text.txt", ["Accept-Encoding: gzip"])
        plain, pbody = self.through(cache_port, "/t/text.txt")
        again, abody = self.through(cache_port, "/t/text.txt")
        print("cache: gzip client %s (%d bytes), identity client %s (%d bytes), again %s" %
              (zipped.get("x-cache-status"), len(zbody), plain.get("x-cache-status"),
               len(pbody), again.get("x-cache-status")))
        self.assertEqual(zipped.get("content-encoding"), "gzip")
        self.assertEqual(zipped.get("vary"), "Accept-Encoding")
        self.assertEqual(gzip.decompress(zbody), self.text)
        self.assertNotIn("content-encoding", plain)
        self.assertEqual(pbody, self.text, "the identity client gets its own bytes")
        self.assertEqual((again.get("x-cache-status"), abody), ("HIT", self.text))


if __name__ == "__main__":
    unittest.main()

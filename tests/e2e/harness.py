"""Starts the built vessard binary on a configuration in a temporary directory and stops it.

Tests talk to it only over loopback, with real clients. Every wait is bounded, and the process
is ended by its PID when the test is done. Beside the Server: configuration pieces that tests
put together, and two bases for test classes (one server per class, or one PAK site directory
per class with servers per test). The benchmarks under bench/ start their servers here too.
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from archives import write_pak

BINARY = os.environ.get("VESSARD_BIN", "build/debug/src/app/vessard")
TOOLS = os.environ.get("VESSARD_TOOLS", os.path.dirname(BINARY))
CHECK_BINARY = os.environ.get("VESSARD_CHECK_BIN",
                              os.path.join(os.path.dirname(BINARY), "vessard-check"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_until_closed(sock):
    """Every byte the peer sends on sock until it closes its side."""
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def wait_until(predicate, timeout=10.0, interval=0.05):
    """Asks predicate every interval seconds until it holds or timeout seconds have passed;
    returns its last answer, asked once more at the end."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return bool(predicate())


def wait_for_port(port, proc, timeout=20.0):
    """Waits until port answers; False at once if proc ends first."""
    def answers_or_gone():
        if proc.poll() is not None:
            return True
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            return False
    return wait_until(answers_or_gone, timeout) and proc.poll() is None


class Server:
    """One vessard process. config is the YAML text; "{port}" and "{tls_port}" and "{dir}"
    in it are replaced by a free plain port, a free TLS port and the temporary directory.
    env holds variables to add to the process's environment; binary is the program to run."""

    def __init__(self, config, directory=None, wait_tls=False, wait=True, env=None,
                 binary=None):
        self.dir = directory or tempfile.mkdtemp(prefix="vessard-e2e-")
        self.own_dir = directory is None
        self.port = free_port()
        self.tls_port = free_port()
        self.config_path = os.path.join(self.dir, "config.yaml")
        with open(self.config_path, "w") as f:
            f.write(config.replace("{port}", str(self.port))
                    .replace("{tls_port}", str(self.tls_port))
                    .replace("{dir}", self.dir))
        self.stderr_path = os.path.join(self.dir, "stderr.log")
        self.wait_tls = wait_tls
        self.wait = wait
        self.env = env  # added to the server's environment
        self.binary = binary or BINARY
        self.proc = None

    def start(self):
        self.stderr_file = open(self.stderr_path, "wb")
        env = dict(os.environ, **self.env) if self.env else None
        self.proc = subprocess.Popen([self.binary, self.config_path], stdout=subprocess.PIPE,
                                     stderr=self.stderr_file, cwd=self.dir, env=env)
        if self.wait:
            port = self.tls_port if self.wait_tls else self.port
            if not wait_for_port(port, self.proc):
                raise RuntimeError("vessard did not come up:\n" + self.stderr())
        return self

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_stderr(self, text, timeout=20.0):
        return wait_until(lambda: text in self.stderr(), timeout)

    def resident_bytes(self):
        """The server's resident memory now (VmRSS)."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        raise RuntimeError("no VmRSS")

    def descriptors(self):
        """How many descriptors the server holds open now."""
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def signal(self, sig=signal.SIGHUP):
        os.kill(self.proc.pid, sig)

    def url(self, path, tls=False):
        if tls:
            return "https://127.0.0.1:%d%s" % (self.tls_port, path)
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        if self.proc and self.proc.stdout:
            self.proc.stdout.close()
        if hasattr(self, "stderr_file"):
            self.stderr_file.close()
        if self.own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def run_binary(args, timeout=20, binary=BINARY, cwd=None):
    """Runs vessard (or another binary) to completion, for start-up failures; returns
    (status, stdout, stderr)."""
    p = subprocess.run([binary] + args, capture_output=True, timeout=timeout, cwd=cwd)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def curl(*args, timeout=30):
    """Runs curl with the given arguments; returns the CompletedProcess (bytes output)."""
    return subprocess.run(["curl", "-sS", "--max-time", str(timeout)] + list(args),
                          capture_output=True, timeout=timeout + 5)


def make_cert(directory):
    """A self-signed EC certificate and key for 127.0.0.1; returns (cert path, key path)."""
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
    return cert, key


def write_files(folder, files):
    """Makes folder and writes each file of files ({name: bytes}) into it."""
    os.makedirs(folder)
    for name, body in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(body)


class ClassServerCase(unittest.TestCase):
    """Tests that share one server for their class: the class's start_server() makes it as the
    class begins, and it is stopped as the class ends."""

    @classmethod
    def setUpClass(cls):
        cls.server = cls.start_server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()


# Configuration pieces for a server whose directory ("{dir}") holds the certificate of
# make_cert and the folders it serves.
PLAIN_LISTENER = 'Listen: "127.0.0.1:{port}"\n'
TLS_LISTENER = """\
ListenTLS: "127.0.0.1:{tls_port}"
CertFile: "{dir}/cert.pem"
KeyFile: "{dir}/key.pem"
"""


def search_all(folder):
    """The search path that looks for every request path in "{dir}/<folder>"."""
    return """\
SearchPaths:
  - Match: "^/"
    Search: ["{dir}/%s"]
""" % folder


def loose_files(folder):
    """The keys that serve every file below "{dir}/<folder>" for every request path."""
    return 'DirWhiteList: ["."]\n' + search_all(folder)


class PakSiteCase(unittest.TestCase):
    """Tests that share one temporary directory for the class: data/a.pak holding MEMBERS
    (name, bytes), and the certificate of make_cert. serve() starts a server on it for one
    test."""
    PREFIX = "vessard-e2e-"
    MEMBERS = ()

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix=cls.PREFIX)
        os.makedirs(os.path.join(cls.dir, "data"))
        write_pak(os.path.join(cls.dir, "data", "a.pak"), cls.MEMBERS)
        make_cert(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def serve(self, config, **options):
        """A started server on the class's directory, stopped when the test ends; options
        as for Server."""
        server = Server(config, directory=self.dir, **options)
        server.start()
        self.addCleanup(server.stop)
        return server

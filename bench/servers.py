"""Starts the servers under test pinned to the server CPUs, reads the CPU time and memory of
each one's whole process tree from /proc, and ends each by its PID.

Every server gets a plain port and, where it speaks TLS, a TLS port on 127.0.0.1. Only processes
that this module started, and the workers they forked, are ever signalled.
"""
import os
import signal
import socket
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_stat(pid):
    """(ppid, start time, own+reaped children's CPU ticks) of one process, or None if gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    # After the name: state, ppid, ... utime, stime, cutime, cstime are fields 14 to 17.
    ticks = sum(int(v) for v in fields[11:15])
    return int(fields[1]), int(fields[19]), ticks


def process_tree(root):
    """PIDs of root and all its descendants."""
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = read_stat(int(name))
            if st:
                children.setdefault(st[0], []).append(int(name))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def fill_template(name, values):
    with open(os.path.join(HERE, "peers", name)) as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace("@%s@" % key, str(value))
    return text


class Server:
    """One server process. In argv, @CONF@ stands for the configuration file, which config_text
    (with @PORT@ and @TLS_PORT@ filled in) is written to first, and @PORT@ for the plain port."""

    def __init__(self, name, run_dir, cpus, argv, config_text=None, tls=True, stderr_path=None):
        self.name = name
        self.run_dir = run_dir
        self.cpus = cpus
        self.port = free_port()
        self.tls_port = free_port() if tls else None
        self.config_path = os.path.join(run_dir, name + ".conf")
        if config_text is not None:
            with open(self.config_path, "w") as f:
                f.write(config_text.replace("@PORT@", str(self.port))
                        .replace("@TLS_PORT@", str(self.tls_port)))
        self.argv = [a.replace("@CONF@", self.config_path).replace("@PORT@", str(self.port))
                     for a in argv]
        self.stderr_path = stderr_path or os.path.join(run_dir, name + ".stderr")
        self.proc = None
        self.known = {}  # pid -> start time, every process seen in the tree

    def start(self, timeout=20.0):
        with open(self.stderr_path, "ab") as err:
            # taskset execs the server, so the PID is the server's own. A session of its own,
            # because a pre-forking master may signal its whole process group on shutdown.
            self.proc = subprocess.Popen(["taskset", "-c", self.cpus] + self.argv,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=err, cwd=self.run_dir, start_new_session=True)
        ports = [p for p in (self.port, self.tls_port) if p]
        deadline = time.monotonic() + timeout
        while ports and time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("%s exited with status %d:\n%s" %
                                   (self.name, self.proc.returncode, self.stderr_tail()))
            try:
                with socket.create_connection(("127.0.0.1", ports[0]), timeout=0.5):
                    ports.pop(0)
            except OSError:
                time.sleep(0.05)
        if ports:
            raise RuntimeError("%s did not listen on %s:\n%s" %
                               (self.name, ports, self.stderr_tail()))
        time.sleep(0.2)  # let pre-forking servers finish starting their workers
        self.cpu_ticks()
        return self

    def stderr_tail(self, limit=2000):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read()[-limit:].decode("utf-8", "replace")
        except OSError:
            return ""

    def url(self, scheme, path):
        port = self.tls_port if scheme == "https" else self.port
        return "%s://127.0.0.1:%d%s" % (scheme, port, path)

    def cpu_ticks(self):
        """CPU ticks (user + system) used so far by the whole tree, reaped workers included."""
        total = 0
        for pid in process_tree(self.proc.pid):
            st = read_stat(pid)
            if st:
                self.known.setdefault(pid, st[1])
                total += st[2]
        return total

    def rss_mib(self):
        return sum(rss_kib(pid) for pid in process_tree(self.proc.pid)) / 1024

    def stop(self):
        if not self.proc:
            return
        self.cpu_ticks()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        # Workers that outlived their master: only the very processes seen in the tree.
        for pid, started in self.known.items():
            st = read_stat(pid)
            if pid != self.proc.pid and st and st[1] == started:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        self.proc = None


def peer_servers(run_dir, cpus, workers, cert, key, loose_root):
    values = {"WORKERS": workers, "RUN": run_dir, "CERT": cert, "KEY": key, "ROOT": loose_root}
    nginx_error = os.path.join(run_dir, "nginx-error.log")
    return [
        Server("nginx", run_dir, cpus, ["nginx", "-e", nginx_error, "-c", "@CONF@"],
               fill_template("nginx.conf", values)),
        Server("h2o", run_dir, cpus, ["h2o", "-c", "@CONF@"], fill_template("h2o.conf", values)),
        Server("lighttpd", run_dir, cpus, ["lighttpd", "-D", "-f", "@CONF@"],
               fill_template("lighttpd.conf", values)),
        # lighttpd with its stat cache disabled, meant as a server that opens per request; 1.4.69
        # still keeps the served file open this way (see report.py).
        Server("lighttpd-nocache", run_dir, cpus, ["lighttpd", "-D", "-f", "@CONF@"],
               fill_template("lighttpd.conf", values)
               .replace("lighttpd-cache", "lighttpd-nocache-cache")
               .replace("lighttpd-error", "lighttpd-nocache-error") +
               'server.stat-cache-engine = "disable"\n'),
    ]


def vessard_server(name, binary, run_dir, cpus, cert, key, archive_root, log_level,
                   keep=False):
    values = {"CERT": cert, "KEY": key, "ROOT": archive_root, "LOG_LEVEL": log_level,
              "KEEP": "true" if keep else "false"}
    return Server(name, run_dir, cpus, [binary, "@CONF@"], fill_template("vessard.yaml", values))


def sendfile_server(run_dir, cpus, path):
    binary = os.path.join(run_dir, "sendfile_server")
    subprocess.run(["cc", "-O2", "-o", binary, os.path.join(HERE, "sendfile_server.c")],
                   check=True)
    return Server("sendfile", run_dir, cpus, [binary, "@PORT@", path], tls=False)

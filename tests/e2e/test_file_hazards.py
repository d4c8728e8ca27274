"""Files that are not what they seem, end to end: the real binary out of descriptors (503, not
a false 404), FIFOs named like archives and like loose files (nothing waits on them), and an
archive renamed over between two hang-up signals (no bytes of the new file at old offsets).
Every wait is bounded; the clients are raw sockets and curl over loopback."""
import os
import resource
import socket
import subprocess
import unittest

import harness
from archives import write_pak


def config(search, black_list=(), white_list=("\\\\.txt$",)):
    lines = ['Listen: "127.0.0.1:{port}"', "LogLevel: 1"]
    lines.append("PakBlackList: [%s]" % ", ".join('"%s"' % b for b in black_list))
    lines.append("DirWhiteList: [%s]" % ", ".join('"%s"' % w for w in white_list))
    lines.append("SearchPaths:")
    lines.append('  - Match: "^/"')
    lines.append("    Search: [%s]" % ", ".join('"{dir}/%s"' % d for d in search))
    return "\n".join(lines) + "\n"


def fetch(server, path, *args):
    """(status, body) of one curl request that gives up after ten seconds."""
    p = harness.curl("-o", "-", "-w", "\n%{http_code}", *args, server.url(path), timeout=10)
    body, _, code = p.stdout.rpartition(b"\n")
    return int(code or 0), body


def read_answer(sock, timeout=10):
    """Reads until the server closes or goes quiet. Returns (status, {lower name: value},
    body, whether the server closed)."""
    sock.settimeout(timeout)
    got, closed = b"", False
    try:
        while True:
            chunk = sock.recv(1 << 16)
            if not chunk:
                closed = True
                break
            got += chunk
    except socket.timeout:
        pass
    head, _, body = got.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    status = int(lines[0].split()[1]) if lines[0] else 0
    return status, fields, body, closed


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def start_limited(server, soft, hard):
    """Starts the server with the given descriptor limits."""
    server.stderr_file = open(server.stderr_path, "wb")
    server.proc = subprocess.Popen(
        [harness.BINARY, server.config_path], stdout=subprocess.DEVNULL,
        stderr=server.stderr_file, cwd=server.dir,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard)))
    if not harness.wait_for_port(server.port, server.proc):
        raise RuntimeError("vessard did not come up:\n" + server.stderr())


class Descriptors(unittest.TestCase):
    def make_server(self):
        server = harness.Server(config(["data"]), wait=False)
        self.addCleanup(server.stop)
        os.makedirs(os.path.join(server.dir, "data"))
        with open(os.path.join(server.dir, "data", "loose.txt"), "wb") as f:
            f.write(b"loose\n")
        write_pak(os.path.join(server.dir, "data", "pak0.pak"), [("m.dat", b"member\n")])
        return server

    def test_soft_limit_is_raised_to_the_hard_one(self):
        server = self.make_server()
        hard = min(resource.getrlimit(resource.RLIMIT_NOFILE)[1], 4096)
        start_limited(server, 64, hard)
        with open("/proc/%d/limits" % server.proc.pid) as f:
            line = [l for l in f if l.startswith("Max open files")][0]
        self.assertEqual(line.split()[3:5], [str(hard), str(hard)], line)

    def test_out_of_descriptors_answers_503_and_closes(self):
        server = self.make_server()
        limit = 256
        start_limited(server, limit, limit)
        pid = server.proc.pid
        rows = [
            ("loose file, HTTP/1.1", b"GET /loose.txt HTTP/1.1\r\nHost: x\r\n\r\n", True),
            ("member, HTTP/1.1", b"GET /m.dat HTTP/1.1\r\nHost: x\r\n\r\n", True),
            ("HEAD of a member", b"HEAD /m.dat HTTP/1.1\r\nHost: x\r\n\r\n", True),
            ("member, HTTP/1.0", b"GET /m.dat HTTP/1.0\r\n\r\n", False),
        ]
        # The sanitizers' dynamic type checks probe memory through a pipe, which cannot be made
        # while descriptors run out; a type they have not yet seen then looks wrong. So every
        # request of the table, and one whose open fails, is served on every worker loop first.
        warm_up = [(r, 200) for _, r, _ in rows]
        warm_up.append((b"GET /missing.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404))
        for _ in range(2 * (os.cpu_count() or 1)):
            for request, status in warm_up:
                with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                    s.sendall(request.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n"))
                    self.assertEqual(read_answer(s)[0], status)
        held = []
        try:
            # The earliest connections are taken; the rest wait in the backlog and are taken
            # whenever a descriptor comes free, so the server stays out of descriptors.
            for _ in range(limit + 50):
                held.append(socket.create_connection(("127.0.0.1", server.port), timeout=5))
            self.assertTrue(server.wait_for_stderr("Too many open files; retrying in"))
            for i, (name, request, close_field) in enumerate(rows):
                with self.subTest(row=name):
                    self.assertTrue(harness.wait_until(lambda: fd_count(pid) >= limit),
                                    "not out of descriptors:\n" + server.stderr()[-2000:])
                    held[i].sendall(request)
                    status, fields, body, closed = read_answer(held[i])
                    self.assertEqual(status, 503)
                    self.assertEqual(body, b"")
                    self.assertNotIn("content-type", fields)
                    self.assertEqual(fields.get("connection"), "close" if close_field else None)
                    if not request.startswith(b"HEAD"):
                        self.assertEqual(fields.get("content-length"), "0")
                    self.assertTrue(closed, "the connection is closed after the 503")
            self.assertIsNone(server.proc.poll())
        finally:
            for s in held:
                s.close()
        # With descriptors free again the same names are found.
        self.assertTrue(harness.wait_until(lambda: fetch(server, "/loose.txt") == (200, b"loose\n")))
        self.assertEqual(fetch(server, "/m.dat"), (200, b"member\n"))


class Fifos(unittest.TestCase):
    def test_fifos_in_a_search_directory_block_nothing(self):
        server = harness.Server(config(["data", "other"]), wait=False)
        self.addCleanup(server.stop)
        data, other = (os.path.join(server.dir, d) for d in ("data", "other"))
        os.makedirs(data)
        os.makedirs(other)
        write_pak(os.path.join(data, "pak0.pak"), [("m.dat", b"member\n")])
        # Named like archives, before every real one in priority; and a loose name whose
        # next location holds a real file.
        os.mkfifo(os.path.join(data, "pak9.pak"))
        os.mkfifo(os.path.join(data, "maps.pkz"))
        os.mkfifo(os.path.join(data, "x.txt"))
        with open(os.path.join(other, "x.txt"), "wb") as f:
            f.write(b"x from other\n")
        with open(os.path.join(data, "y.txt"), "wb") as f:
            f.write(b"y\n")
        server.wait = True
        server.start()
        for name in ("pak9.pak", "maps.pkz"):
            self.assertIn('ERROR: scan "%s": not a regular file\n' % name, server.stderr())
        self.assertIn("data/pak0.pak (1 files)", server.stderr())
        self.assertEqual(fetch(server, "/m.dat"), (200, b"member\n"))

        # More requests for the FIFO at once than there are worker loops: each one is a 404,
        # and the walk does not go on to the real file in the next location.
        sockets = [socket.create_connection(("127.0.0.1", server.port), timeout=10)
                   for _ in range(2 * (os.cpu_count() or 1) + 8)]
        try:
            for s in sockets:
                s.sendall(b"GET /x.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            for s in sockets:
                self.assertEqual(read_answer(s)[0], 404)
        finally:
            for s in sockets:
                s.close()
        self.assertEqual(fetch(server, "/y.txt"), (200, b"y\n"))

        # A FIFO appearing before a rebuild is reported there, and the rebuild finishes.
        os.mkfifo(os.path.join(data, "pak10.pak"))
        server.signal()
        self.assertTrue(server.wait_for_stderr('ERROR: scan "pak10.pak": not a regular file\n'))
        self.assertTrue(harness.wait_until(
            lambda: server.stderr().count("data/pak0.pak (1 files)") == 2))
        self.assertEqual(fetch(server, "/m.dat"), (200, b"member\n"))
        self.assertIsNone(server.proc.poll())


class RenamedArchive(unittest.TestCase):
    def test_archive_renamed_over_is_passed_over_until_the_next_scan(self):
        server = harness.Server(config(["data", "fallback"], black_list=["^secret"]),
                                wait=False)
        self.addCleanup(server.stop)
        data, fallback = (os.path.join(server.dir, d) for d in ("data", "fallback"))
        os.makedirs(data)
        os.makedirs(fallback)
        pak = os.path.join(data, "pak1.pak")
        write_pak(pak, [("a.bin", b"A" * 64), ("b.bin", b"B" * 64)])
        write_pak(os.path.join(fallback, "pak0.pak"), [("a.bin", b"fallback a\n")])
        server.wait = True
        server.start()
        self.assertEqual(fetch(server, "/a.bin"), (200, b"A" * 64))

        # The new file holds a black-listed member where a.bin lay and a.bin where b.bin lay.
        new = os.path.join(data, "new.tmp")
        places = write_pak(new, [("secret.bin", b"S" * 64), ("a.bin", b"N" * 64)])
        self.assertEqual(places["secret.bin"], (12, 64), "where the old a.bin lay")
        os.rename(new, pak)
        rows = [
            ("a name with a copy further on", "/a.bin", (), (200, b"fallback a\n")),
            ("HEAD too", "/a.bin", ("-I",), None),
            ("a name held by no other location", "/b.bin", (), (404, b"")),
        ]
        for name, path, args, want in rows:
            with self.subTest(row=name):
                status, body = fetch(server, path, *args)
                if want is None:
                    self.assertEqual(status, 200)
                    self.assertIn(b"Content-Length: 11", body)
                else:
                    self.assertEqual((status, body), want)

        # A FIFO renamed over the archive is passed over the same way, without waiting.
        fifo = os.path.join(data, "fifo.tmp")
        os.mkfifo(fifo)
        os.rename(fifo, pak)
        self.assertEqual(fetch(server, "/a.bin"), (200, b"fallback a\n"))
        self.assertEqual(fetch(server, "/b.bin"), (404, b""))

        # After the hang-up signal the file now at the name is indexed and answers.
        write_pak(new, [("b.bin", b"new b\n"), ("secret.bin", b"S" * 64)])
        os.rename(new, pak)
        server.signal()
        self.assertTrue(harness.wait_until(lambda: fetch(server, "/b.bin") == (200, b"new b\n")))
        self.assertEqual(fetch(server, "/secret.bin"), (404, b""))
        self.assertEqual(fetch(server, "/a.bin"), (200, b"fallback a\n"))


if __name__ == "__main__":
    unittest.main()

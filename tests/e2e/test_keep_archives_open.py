"""KeepArchivesOpen: archives kept open between requests answer as a fresh open would once a
change to them is visible.

Two servers run side by side on two copies of the same search directory: one as specified
(every request opens its archive), one with KeepArchivesOpen. Before each change, requests over
many connections (so every worker loop has its own descriptor) warm the kept server up, and its
open descriptors show it keeps the archive. Then the same change is made to both copies while
they run, and the kept server must come to give the default server's answers (status, headers
but Date, body), and keep giving them on fresh connections."""
import os
import random
import shutil
import signal
import socket
import tempfile
import time
import unittest

import harness
from archives import write_pak

CONFIG = """Listen: "127.0.0.1:{port}"
LogLevel: 1
{extra}
SearchPaths:
  - Match: "^/"
    Search: ["{dir}/{sub}"]
"""
HEADER = 'Search path for "^/":'
CONNECTIONS = 32  # enough that most worker loops of a large machine serve some
A = os.urandom(5000)
B = os.urandom(3000)
OTHER_A = os.urandom(4000)


def answer(port, path):
    """The whole answer to one request on a connection of its own, Date left out."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
        data = harness.read_until_closed(s)
    head, _, body = data.partition(b"\r\n\r\n")
    lines = [l for l in head.split(b"\r\n") if not l.lower().startswith(b"date:")]
    return b"\r\n".join(lines), body


def populate(root, sub):
    search = os.path.join(root, sub)
    os.makedirs(search)
    # a1.pak answers a.bin and b.bin; a0.pak, after it in the priority order, holds another
    # a.bin, which answers once a1.pak is gone.
    write_pak(os.path.join(search, "a1.pak"), [("a.bin", A), ("b.bin", B)])
    write_pak(os.path.join(search, "a0.pak"), [("a.bin", OTHER_A)])
    return search


def noise(n):
    """The same bytes for both copies of a change."""
    return random.Random(n).randbytes(n)


def rename_over(search):
    tmp = os.path.join(search, "new.tmp")
    write_pak(tmp, [("x.bin", noise(700)), ("a.bin", noise(6000))])
    os.rename(tmp, os.path.join(search, "a1.pak"))


def delete(search):
    os.remove(os.path.join(search, "a1.pak"))


def truncate(search):
    os.truncate(os.path.join(search, "a1.pak"), 12 + 2000)


def make_unreadable(search):
    os.chmod(os.path.join(search, "a1.pak"), 0)


def replace_anew(search):
    # The new file exists before the old one goes, so it cannot be given the old inode (which
    # would make it the same file to the identity check in one copy and not in the other).
    path = os.path.join(search, "a1.pak")
    write_pak(path + ".new", [("a.bin", noise(5001)), ("b.bin", noise(3001))])
    os.remove(path)
    os.link(path + ".new", path)
    os.remove(path + ".new")


def rewrite_in_place(search):
    with open(os.path.join(search, "a1.pak"), "r+b") as f:
        f.seek(12)
        f.write(noise(5000))


class KeepArchivesOpen(unittest.TestCase):
    def start(self, keep, sub="search"):
        root = tempfile.mkdtemp(prefix="vessard-keep-")
        self.addCleanup(shutil.rmtree, root, True)
        search = populate(root, sub)
        extra = "KeepArchivesOpen: true" if keep else ""
        server = harness.Server(CONFIG.replace("{extra}", extra).replace("{sub}", sub),
                                directory=root)
        server.start()
        self.addCleanup(server.stop)
        return server, search

    def kept_archives(self, server, name="a1.pak"):
        fd_dir = "/proc/%d/fd" % server.proc.pid
        count = 0
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if os.path.basename(target).startswith(name):
                count += 1
        return count

    def warm(self, server, paths=("/a.bin", "/b.bin")):
        for _ in range(CONNECTIONS):
            for p in paths:
                answer(server.port, p)

    def assert_same_answers(self, default, kept, paths=("/a.bin", "/b.bin")):
        """Waits (bounded) until the kept server answers as the default one does, then checks
        that it does so on fresh connections, every path."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if all(answer(kept.port, p) == answer(default.port, p) for p in paths):
                break
            time.sleep(0.05)
        for _ in range(CONNECTIONS):
            for p in paths:
                self.assertEqual(answer(kept.port, p), answer(default.port, p), p)

    def test_changes_made_while_running(self):
        cases = [
            ("renamed over", rename_over),
            ("deleted", delete),
            ("truncated", truncate),
            ("made unreadable", make_unreadable),
            ("deleted and written anew", replace_anew),
            ("rewritten in place", rewrite_in_place),
        ]
        for name, change in cases:
            with self.subTest(name):
                default, default_search = self.start(False)
                kept, kept_search = self.start(True)
                self.warm(kept)
                self.assertGreater(self.kept_archives(kept), 0, "the archive is kept open")
                self.assertEqual(self.kept_archives(default), 0, "opened per request")
                self.assertEqual(answer(kept.port, "/a.bin"), answer(default.port, "/a.bin"))
                change(default_search)
                change(kept_search)
                self.assert_same_answers(default, kept)

    def test_a_rebuild_revalidates(self):
        # A directory above the search directory swapped for another: the watch on the old
        # search directory sees nothing, and the kept descriptors still lead to the old files.
        # After the rebuild the kept server must answer from the new ones, as the other does.
        default, default_search = self.start(False, "top/search")
        kept, kept_search = self.start(True, "top/search")
        self.warm(kept)
        self.assertGreater(self.kept_archives(kept), 0, "the archive is kept open")
        for server, search in ((default, default_search), (kept, kept_search)):
            top = os.path.dirname(search)
            os.rename(top, top + ".old")
            os.makedirs(search)
            write_pak(os.path.join(search, "a1.pak"), [("b.bin", noise(900)), ("a.bin", A)])
            builds = server.stderr().count(HEADER)
            server.signal(signal.SIGHUP)
            deadline = time.monotonic() + 20
            while server.stderr().count(HEADER) == builds and time.monotonic() < deadline:
                time.sleep(0.05)
        self.assert_same_answers(default, kept)
        self.assertEqual(answer(kept.port, "/b.bin")[1], noise(900))

    def test_a_search_directory_that_moves_stops_the_keeping(self):
        default, default_search = self.start(False)
        kept, kept_search = self.start(True)
        self.warm(kept)
        for search in (default_search, kept_search):
            os.rename(search, search + ".moved")
        self.assertTrue(kept.wait_for_stderr(
            'WARNING: KeepArchivesOpen: directory "%s" is no longer watched; archives are '
            'opened for every request' % kept_search))
        self.assert_same_answers(default, kept)
        self.assertEqual(answer(kept.port, "/a.bin")[0].split(b"\r\n")[0],
                         b"HTTP/1.1 404 Not Found")


if __name__ == "__main__":
    unittest.main()

"""The catalogue end to end: the real binary prints its search path table with LogLevel 1,
reports bad archives and empty directories, stops on fatal directory and expression errors,
and rebuilds on SIGHUP while it keeps serving. Members are fetched with curl over loopback."""
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import harness
from archives import write_pak


def config(search_paths, log_level=1, white_list=None):
    lines = ['Listen: "127.0.0.1:{port}"', "LogLevel: %d" % log_level]
    if white_list:
        lines.append("DirWhiteList:")
        lines += ['  - "%s"' % w for w in white_list]
    lines.append("SearchPaths:")
    for match, dirs in search_paths:
        lines.append('  - Match: "%s"' % match)
        lines.append("    Search:")
        lines += ['      - "%s"' % d for d in dirs]
    return "\n".join(lines) + "\n"


def fetch(server, path):
    p = harness.curl("-o", "-", "-w", "\n%{http_code}", server.url(path))
    body, _, code = p.stdout.rpartition(b"\n")
    return int(code), body


def wait_for_count(server, text, count, timeout=20.0):
    return harness.wait_until(lambda: server.stderr().count(text) >= count, timeout)


class CatalogTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vessard-catalog-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.makedirs(os.path.join(self.dir, "data"))

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def test_listing_messages_and_members(self):
        write_pak(self.path("data", "pak0.pak"), [("maps/a.bsp", b"old a"), ("b.txt", b"b0")])
        write_pak(self.path("data", "PAK1.PAK"), [("Maps\\A.BSP", b"new a")])
        with open(self.path("data", "broken.pak"), "wb") as f:
            f.write(b"PACK\x00")
        os.makedirs(self.path("data", "sub.pak"))
        src = self.path("src")
        os.makedirs(os.path.join(src, "docs"))
        with open(os.path.join(src, "docs", "Guide.TXT"), "wb") as f:
            f.write(b"guide text " * 500)
        subprocess.run(["zip", "-q", "-r", self.path("data", "docs.pkz"), "docs"], cwd=src,
                       check=True)
        os.makedirs(self.path("empty"))

        cfg = config([("^/game/", ["data"]), ("^/", ["data/", "empty"])])
        with harness.Server(cfg, directory=self.dir) as server:
            self.assertTrue(wait_for_count(server, "--------------------\n", 2))
            # Each directory's messages come before its entry's listing; both spellings of
            # data are scanned, each once; empty yields the warning.
            errors = ('ERROR: scan "sub.pak": read data/sub.pak: Is a directory\n'
                      'ERROR: scan "broken.pak": unexpected EOF\n')
            archives = ("data/docs.pkz (1 files)\n"
                        "data/PAK1.PAK (1 files)\n"
                        "data/pak0.pak (2 files)\n")
            self.assertEqual(server.stderr(),
                             errors + 'Search path for "^/game/":\n' + archives +
                             "--------------------\n" + errors +
                             'WARNING: directory "empty" ignored due to empty DirWhiteList\n'
                             'Search path for "^/":\n' + archives + "--------------------\n")

            cases = [
                ("/game/maps/a.bsp", 200, b"new a"),  # the higher pak number wins
                ("/game/B.TXT", 200, b"b0"),
                ("/docs/guide.txt", 200, b"guide text " * 500),  # inflated on the fly
                ("/game/missing", 404, None),
                ("/game/", 404, None),
            ]
            for path, status, body in cases:
                with self.subTest(path=path):
                    code, got = fetch(server, path)
                    self.assertEqual(code, status)
                    if body is not None:
                        self.assertEqual(got, body)

    def test_hangup_rebuilds_while_serving(self):
        write_pak(self.path("data", "pak0.pak"), [("a.txt", b"first")])
        cfg = config([("^/", ["data"])])
        with harness.Server(cfg, directory=self.dir) as server:
            self.assertTrue(server.wait_for_stderr("data/pak0.pak (1 files)\n"))
            self.assertEqual(fetch(server, "/a.txt"), (200, b"first"))

            write_pak(self.path("data", "pak1.pak"), [("a.txt", b"second"), ("b.txt", b"b")])
            server.signal()
            self.assertTrue(server.wait_for_stderr("data/pak1.pak (2 files)\n"))
            self.assertTrue(wait_for_count(server, "--------------------\n", 2))
            self.assertEqual(fetch(server, "/a.txt"), (200, b"second"))
            self.assertEqual(fetch(server, "/b.txt"), (200, b"b"))

            # A directory that has gone stops the server at the next rebuild.
            shutil.rmtree(self.path("data"))
            server.signal()
            self.assertEqual(server.proc.wait(timeout=20), 1)
            self.assertIn("open data: No such file or directory\n", server.stderr())

    def test_fatal_start_up_errors(self):
        with open(self.path("plain"), "w") as f:
            f.write("x")
        cases = [
            ("missing directory", config([("^/", ["nowhere"])]),
             "open nowhere: No such file or directory\n"),
            ("regular file", config([("^/", ["plain"])]),
             "readdirent plain: Not a directory\n"),
            ("bad Match after its listing", config([("a(", ["data"])]),
             'Search path for "a(":\n--------------------\n'),
        ]
        for name, cfg, want in cases:
            with self.subTest(name):
                server = harness.Server(cfg, directory=self.dir, wait=False)
                try:
                    server.start()
                    self.assertEqual(server.proc.wait(timeout=20), 1)
                    self.assertIn(want, server.stderr())
                finally:
                    server.stop()

    def test_log_level_zero_prints_no_table(self):
        write_pak(self.path("data", "pak0.pak"), [("a.txt", b"x")])
        with harness.Server(config([("^/", ["data"])], log_level=0), directory=self.dir) as server:
            self.assertEqual(fetch(server, "/a.txt"), (200, b"x"))
            self.assertNotIn("Search path for", server.stderr())


if __name__ == "__main__":
    unittest.main()

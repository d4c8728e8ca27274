"""vessard-check against the server itself: for every configuration the server refuses, the
check prints the server's own message and exits 1; for a good one it prints the search path
table on standard output, warns about unknown keys, and leaves a running server alone."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import archives
import harness

SEARCH = "SearchPaths:\n  - Match: ^/files/\n    Search: [data]\n"


def check(args, cwd=None):
    return harness.run_binary(args, timeout=120, binary=harness.CHECK_BINARY, cwd=cwd)


class Check(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vessard-check-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        os.mkdir(os.path.join(self.dir, "data"))
        archives.write_pak(os.path.join(self.dir, "data", "pak0.pak"),
                           [("a.txt", b"a"), ("b.txt", b"bb")])

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
        return path

    def server_fails(self, config):
        """The server's status and standard error on config, run in the test directory."""
        status, _, err = harness.run_binary([config], timeout=120, cwd=self.dir)
        return status, err

    def test_every_refused_configuration_gets_the_servers_message(self):
        cert, key = harness.make_cert(self.dir)
        other_cert, other_key = harness.make_cert(tempfile.mkdtemp(dir=self.dir))
        # Only the TLS listener, on a port it may bind, so the server gets as far as the files.
        tls = "Listen: ''\nListenTLS: 127.0.0.1:%d\n" % harness.free_port()
        tls += "CertFile: %s\nKeyFile: %s\n"
        cases = [
            ("missing file", None),
            ("directory", self.dir),
            ("binary garbage", bytes(range(256)) * 64),
            ("empty file", ""),
            ("syntax error", "Listen: ':1'\nSearchPaths: [\n"),
            ("unmarshal errors", "Listen: {a: b}\nLogLevel: abc\nLogLevel: 1\n"),
            ("bad black list entry", SEARCH + "PakBlackList: ['a(']\n"),
            ("bad referer check", SEARCH + "RefererCheck: 'x{2,1}'\n"),
            ("no listener", SEARCH + "Listen: ''\n"),
            ("TLS without key", SEARCH + "ListenTLS: ':8443'\nCertFile: c.pem\n"),
            ("missing search directory", SEARCH.replace("[data]", "[gone]")),
            ("bad Match expression", SEARCH.replace("^/files/", "'a('")),
            ("listen address without a port", SEARCH + "Listen: 8443\n"),
            ("listen address with a bad port", SEARCH + "Listen: ':99999'\n"),
            ("TLS address malformed",
             SEARCH + re.sub("ListenTLS: .*", "ListenTLS: x", tls) % (cert, key)),
            ("certificate missing", SEARCH + tls % (cert + ".gone", key)),
            ("key unreadable (a directory)", SEARCH + tls % (cert, self.dir)),
            ("key of another certificate", SEARCH + tls % (cert, other_key)),
            ("certificate not PEM", SEARCH + tls % (self.write("junk.pem", "junk\n"), key)),
        ]
        if os.geteuid() != 0:  # root reads a file whatever its mode says
            locked = shutil.copy(key, os.path.join(self.dir, "locked.pem"))
            os.chmod(locked, 0)
            cases.append(("key unreadable (mode 0)", SEARCH + tls % (cert, locked)))
        for name, content in cases:
            with self.subTest(name):
                if content is None:
                    path = os.path.join(self.dir, "missing.yaml")
                elif content == self.dir:
                    path = self.dir
                else:
                    path = self.write("config.yaml", content)
                want_status, want_err = self.server_fails(path)
                self.assertEqual(want_status, 1, want_err)
                status, out, err = check([path], cwd=self.dir)
                self.assertEqual(status, 1, err)
                self.assertEqual(err, want_err)
                self.assertNotIn("is valid", err)

    def test_good_configuration_prints_the_servers_table_on_standard_output(self):
        config = self.write("config.yaml", "Listen: 127.0.0.1:1\nLogLevel: 0\nDirWhiteList: "
                            "['\\.txt$']\n" + SEARCH + "  - Match: ^/\n    Search: [data, data]\n")
        status, out, err = check([config], cwd=self.dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, 'configuration "%s" is valid\n' % config)
        self.assertEqual(out, "Search path for \"^/files/\":\ndata/pak0.pak (2 files)\ndata\n"
                         "--------------------\n"
                         "Search path for \"^/\":\ndata/pak0.pak (2 files)\ndata\n"
                         "data/pak0.pak (2 files)\ndata\n--------------------\n")
        # The server at LogLevel 1 prints the same table, on standard error.
        with open(config) as f:
            text = f.read().replace("LogLevel: 0", "LogLevel: 1")
        server = harness.Server(text.replace("127.0.0.1:1", "127.0.0.1:{port}"),
                                directory=self.dir)
        with server:
            self.assertTrue(server.wait_for_stderr(out[-40:]))
            self.assertEqual(server.stderr(), out)

    def test_unknown_keys_warn_and_fail_only_with_strict(self):
        config = self.write("config.yaml", "Listen: 127.0.0.1:1\nDirWhitelist: [x]\n"
                            "SearchPaths:\n  - Match: ^/\n    Serch: [a]\n    Search: [data]\n"
                            "Colour: red\nDrainTimeout: 5s\n")
        warnings = ('WARNING: line 2: unknown key "DirWhitelist"; did you mean "DirWhiteList"?\n'
                    'WARNING: line 5: unknown key "Serch"; did you mean "Search"?\n'
                    'WARNING: line 7: unknown key "Colour"\n')
        status, out, err = check([config], cwd=self.dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, warnings + 'configuration "%s" is valid\n' % config)
        self.assertIn("data/pak0.pak (2 files)", out)
        status, out, err = check(["--strict", config], cwd=self.dir)
        self.assertEqual(status, 1, err)
        self.assertEqual(err, warnings + 'configuration "%s" has 3 unknown keys (--strict)\n'
                         % config)
        config = self.write("config.yaml", "Listen: 127.0.0.1:1\nColour: red\n" + SEARCH)
        status, _, err = check(["--strict", config], cwd=self.dir)
        self.assertEqual(status, 1)
        self.assertTrue(err.endswith('has 1 unknown key (--strict)\n'), err)
        # The warning comes before the failure it explains.
        config = self.write("config.yaml", "SearchPath:\n  - Match: ^/\n    Search: [data]\n")
        status, _, err = check([config], cwd=self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(err, 'WARNING: line 1: unknown key "SearchPath"; did you mean '
                         '"SearchPaths"?\nNo search paths configured\n')

    def test_version_help_and_usage(self):
        status, out, err = check(["--version"])
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^vessard-check \d+\.\d+\.\d+ \(commit ([0-9a-f]{40}|unknown)\)\n$")
        status, out, err = check(["--help"])
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("Usage: vessard-check [--strict] CONFIG\n"), out)
        for args in ([], ["a.yaml", "b.yaml"], ["--bogus", "a.yaml"]):
            with self.subTest(args=args):
                status, out, err = check(args)
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(err, "Usage: vessard-check [--strict] CONFIG\n")

    def test_runs_beside_a_server_on_the_same_ports(self):
        cert, key = harness.make_cert(self.dir)
        server = harness.Server(
            "Listen: 127.0.0.1:{port}\nListenTLS: 127.0.0.1:{tls_port}\nCertFile: %s\n"
            "KeyFile: %s\n%s" % (cert, key, SEARCH), directory=self.dir)
        with server:
            self.assertTrue(harness.wait_for_port(server.tls_port, server.proc))
            status, out, err = check([server.config_path], cwd=self.dir)
            self.assertEqual(status, 0, err)
            self.assertIsNone(server.proc.poll())


if __name__ == "__main__":
    unittest.main()

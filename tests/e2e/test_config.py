"""Start-up with good and bad configuration files: the real binary, its exit status and its
standard error, and for good files a real client over loopback."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness

SEARCH = "SearchPaths:\n  - Match: ^/files/\n    Search: [data]\n"
STAMP = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vessard-config-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
        return path

    def assert_fails(self, args, want):
        status, out, err = harness.run_binary(args, timeout=120)
        self.assertEqual(status, 1)
        self.assertEqual(out, "")
        if isinstance(want, re.Pattern):
            self.assertRegex(err, want)
        else:
            self.assertEqual(err, want + "\n")
        return err


class StartupFailures(TempDir):
    def test_arguments_and_files(self):
        missing = os.path.join(self.dir, "missing.yaml")
        cases = [
            ("no argument", [], "Usage: %s <config>" % harness.BINARY),
            ("two arguments", ["a.yaml", "b.yaml"], "Usage: %s <config>" % harness.BINARY),
            ("missing file", [missing], "open %s: No such file or directory" % missing),
            ("directory", [self.dir], "read %s: Is a directory" % self.dir),
        ]
        for name, args, want in cases:
            with self.subTest(name):
                self.assert_fails(args, want)

    def test_configuration_messages(self):
        cases = [
            ("empty file", "", "No search paths configured"),
            ("syntax error", "Listen: ':1'\nSearchPaths: [\n",
             "yaml: line 3: did not find expected node content"),
            ("LogLevel a word", SEARCH + "LogLevel: abc\n",
             "yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `abc` into int64"),
            ("Listen twice", "Listen: ':1'\n" + SEARCH + "Listen: ':2'\n",
             "yaml: unmarshal errors:\n"
             "  line 5: mapping key \"Listen\" already defined at line 1"),
            ("errors gathered", "Listen: {a: b}\nLogTimeStamps: maybe\nPakBlackList: x\n",
             "yaml: unmarshal errors:\n"
             "  line 1: cannot unmarshal !!map into string\n"
             "  line 2: cannot unmarshal !!str `maybe` into bool\n"
             "  line 3: cannot unmarshal !!str `x` into []string"),
            ("top level a list", "- a\n",
             "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into vessard.Config"),
            ("bad black list entry", SEARCH + "PakBlackList: ['ok', 'a(']\n",
             'invalid expression "a(": missing ): a('),
            ("bad white list entry before missing search paths", "DirWhiteList: ['[z-a]']\n",
             'invalid expression "[z-a]": invalid character class range: z-a'),
            ("bad referer check", SEARCH + "RefererCheck: 'x{2,1}'\n",
             'invalid expression "x{2,1}": invalid repetition size: {2,1}'),
            ("no listener", SEARCH + "Listen: ''\n",
             "At least one of Listen or ListenTLS must be set"),
            ("TLS without key, plain set too", SEARCH + "ListenTLS: ':8443'\nCertFile: c.pem\n",
             "CertFile and KeyFile must be set if ListenTLS is set"),
            ("two check failures", "Listen: ''\n", "No search paths configured"),
            ("lower-case key ignored", "searchpaths: [{Match: x, Search: [d]}]\n",
             "No search paths configured"),
            ("loading messages carry no time stamp", "LogTimeStamps: yes\n",
             "No search paths configured"),
            ("duration without a unit", SEARCH + "DrainTimeout: 30\n",
             'line 4: DrainTimeout: "30": want a decimal number and a unit, ms, s or m, '
             "as in 500ms, 10s or 2m"),
            ("zero duration", SEARCH + "IdleTimeout: 0ms\n",
             'line 4: IdleTimeout: "0ms": must be above zero'),
            ("negative duration", SEARCH + "HeaderTimeout: -1s\n",
             'line 4: HeaderTimeout: "-1s": must be above zero'),
            ("bad network", SEARCH + "ProxyProtocol:\n  - 127.0.0.1\n  - 10.0.0.0/40\n",
             'line 6: ProxyProtocol: "10.0.0.0/40": prefix length must be 0 to 32'),
            ("admin address unusable", SEARCH + "AdminListen: localhost\n",
             'line 4: AdminListen: "localhost": address localhost: missing port in address'),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                self.assert_fails([self.write("config.yaml", text)], want)

    def test_hostile_files(self):
        deep_block = "".join(" " * i + "k:\n" for i in range(10000))
        laughs = "a0: &a0 {ContentType: x}\n" + "".join(
            "a%d: &a%d {<<: [%s]}\n" % (i, i, ", ".join(["*a%d" % (i - 1)] * 9))
            for i in range(1, 10)) + "<<: *a9\n"
        lists = "a0: &a0 [lol]\n" + "".join(
            "a%d: &a%d [%s]\n" % (i, i, ", ".join(["*a%d" % (i - 1)] * 9))
            for i in range(1, 10)) + "PakBlackList: *a9\nSearchPaths: *a9\n"
        # Each of the nine items (written on line 10) is itself a list: one error per item,
        # nothing expanded.
        list_errors = "yaml: unmarshal errors:" + (
            "\n  line 10: cannot unmarshal !!seq into string" * 9 +
            "\n  line 10: cannot unmarshal !!seq into vessard.ConfigSearchPath" * 9)
        cases = [
            ("binary garbage", bytes(range(256)) * (10 * 4096),
             "yaml: line 1: control characters are not allowed"),
            ("10 MB list under an unknown key", "Ignored:\n" + "- x\n" * (10 * 1024 * 1024 // 4),
             "No search paths configured"),
            ("10 MB value", "LogLevel: " + "9" * (10 * 1024 * 1024) + "\n",
             "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `9999999...` into int64"),
            ("nested 10,000 deep in flow style", "[" * 10000 + "]" * 10000,
             "yaml: line 1: collections nested deeper than 1000 levels"),
            ("nested 10,000 deep in block style", deep_block,
             "yaml: line 1001: collections nested deeper than 1000 levels"),
            ("merge-key alias bomb", laughs,
             "yaml: document too complex: aliases expand to more than 1000000 extra nodes"),
            ("list alias bomb", lists, list_errors),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                self.assert_fails([self.write("hostile.yaml", text)], want)


class StartupSuccess(unittest.TestCase):
    def serve(self, config, **kw):
        server = harness.Server(config, **kw)
        os.mkdir(os.path.join(server.dir, "data"))
        with open(os.path.join(server.dir, "data", "hello.txt"), "w") as f:
            f.write("hello\n")
        server.start()
        self.addCleanup(server.stop)
        return server

    def test_anchors_merge_keys_time_stamps_and_second_document(self):
        # The listener address comes through a merge key, the search list through an alias,
        # and the broken second document is never read.
        server = self.serve(
            "common: &common\n  Listen: 127.0.0.1:{port}\n  LogLevel: 1\n"
            "dirs: &dirs [data]\n"
            "<<: *common\nLogTimeStamps: yes\nDirWhiteList: ['\\.txt$']\n"
            "SearchPaths:\n  - Match: ^/files/\n    Search: *dirs\n"
            "---\n[ not: yaml\n")
        got = harness.curl(server.url("/files/hello.txt"))
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(got.stdout, b"hello\n")
        lines = [l for l in server.stderr().splitlines() if l]
        self.assertTrue(lines, "the search path table should have been printed")
        for line in lines:
            self.assertRegex(line, STAMP)

    def test_defaults_content_type_and_any_referer(self):
        server = self.serve("Listen: 127.0.0.1:{port}\nDirWhiteList: ['']\n" + SEARCH)
        for referer in ([], ["-H", "Referer: http://elsewhere.example/"]):
            with self.subTest(referer=referer):
                got = harness.curl("-i", *referer, server.url("/files/hello.txt"))
                self.assertEqual(got.returncode, 0, got.stderr)
                head, _, body = got.stdout.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
                self.assertIn(b"\r\ncontent-type: application/octet-stream", head.lower())
                self.assertEqual(body, b"hello\n")

    def test_tls_only_when_listen_is_empty(self):
        directory = tempfile.mkdtemp(prefix="vessard-e2e-")
        self.addCleanup(shutil.rmtree, directory, ignore_errors=True)
        cert, key = harness.make_cert(directory)
        server = self.serve(
            "Listen: ''\nListenTLS: 127.0.0.1:{tls_port}\nCertFile: %s\nKeyFile: %s\n"
            "DirWhiteList: ['']\n%s" % (cert, key, SEARCH),
            directory=directory, wait_tls=True)
        got = harness.curl("-k", server.url("/files/hello.txt", tls=True))
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertEqual(got.stdout, b"hello\n")
        plain = harness.curl(server.url("/files/hello.txt"), timeout=5)
        self.assertNotEqual(plain.returncode, 0, "no plain listener should be running")


if __name__ == "__main__":
    unittest.main()

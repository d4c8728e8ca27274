"""Lines for the journal: when JOURNAL_STREAM names the file that standard error is, every line
begins with its syslog priority (<3> errors, <4> warnings, <6> the rest) ahead of any date; when
it names anything else, every line stays as it always is."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import archives
import harness

CONFIG = ("Listen: 127.0.0.1:{port}\nLogLevel: 2\nLogTimeStamps: yes\n"
          "SearchPaths:\n  - Match: ^/\n    Search: [data, empty]\n")
STAMP = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "


def stream_of(path):
    st = os.stat(path)
    return "%d:%d" % (st.st_dev, st.st_ino)


class Journal(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vessard-journal-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        data = os.path.join(self.dir, "data")
        os.mkdir(data)
        os.mkdir(os.path.join(self.dir, "empty"))
        archives.write_pak(os.path.join(data, "pak0.pak"), [("a.txt", b"a")])
        with open(os.path.join(data, "broken.pak"), "wb") as f:
            f.write(b"PACK\x00")
        # A ZIP whose second entry's local header is spoilt: that entry is logged and left out.
        pkz = os.path.join(data, "z.pkz")
        with zipfile.ZipFile(pkz, "w") as z:
            z.writestr("good.txt", b"good")
            z.writestr("bad.txt", b"bad")
            offset = z.getinfo("bad.txt").header_offset
        with open(pkz, "r+b") as f:
            f.seek(offset)
            f.write(b"XXXX")

    def serve(self, journal_stream):
        server = harness.Server(CONFIG, directory=self.dir, env={})
        if journal_stream:
            # The file standard error will be, made before the server opens it again.
            open(server.stderr_path, "wb").close()
            server.env["JOURNAL_STREAM"] = journal_stream(server.stderr_path)
        return server

    def test_every_line_carries_its_priority_ahead_of_the_date(self):
        server = self.serve(stream_of)
        with server:
            got = harness.curl(server.url("/a.txt"))
            self.assertEqual(got.stdout, b"a")
            self.assertTrue(server.wait_for_stderr('"GET /a.txt HTTP/1.1" 200'))
        want = [
            r"<4>%szip: not a valid zip file" % STAMP,
            r'<3>%sERROR: scan "broken.pak": unexpected EOF' % STAMP,
            r'<4>%sWARNING: directory "empty" ignored due to empty DirWhiteList' % STAMP,
            r'<6>%sSearch path for "\^/":' % STAMP,
            r"<6>%sdata/z.pkz \(1 files\)" % STAMP,
            r"<6>%sdata/pak0.pak \(1 files\)" % STAMP,
            r"<6>%s-{20}" % STAMP,
            r'<6>%s127\.0\.0\.1:\d+ .*"GET /a.txt HTTP/1.1" 200 1 ' % STAMP,
        ]
        lines = server.stderr().splitlines()
        self.assertEqual(len(lines), len(want), lines)
        for line, pattern in zip(lines, want):
            self.assertRegex(line, "^" + pattern)

    def test_another_stream_leaves_every_line_as_it_is(self):
        other = os.path.join(self.dir, "other")
        open(other, "w").close()
        server = self.serve(lambda _: stream_of(other))
        with server:
            harness.curl(server.url("/a.txt"))
            self.assertTrue(server.wait_for_stderr('"GET /a.txt HTTP/1.1" 200'))
        for line in server.stderr().splitlines():
            self.assertRegex(line, "^" + STAMP)

    def run_to_end(self, binary, config_text):
        config = os.path.join(self.dir, "config.yaml")
        with open(config, "w") as f:
            f.write(config_text)
        err_path = os.path.join(self.dir, "err.log")
        with open(err_path, "wb") as err:
            env = dict(os.environ, JOURNAL_STREAM=stream_of(err_path))
            p = subprocess.run([binary, config], stdout=subprocess.PIPE, stderr=err,
                               env=env, cwd=self.dir, timeout=60)
        with open(err_path) as f:
            return p.returncode, p.stdout.decode(), f.read()

    def test_fatal_messages_are_errors_on_every_line(self):
        status, _, err = self.run_to_end(harness.BINARY, "Listen: {a: b}\nLogLevel: abc\n")
        self.assertEqual(status, 1)
        self.assertEqual(err, "<3>yaml: unmarshal errors:\n"
                              "<3>  line 1: cannot unmarshal !!map into string\n"
                              "<3>  line 2: cannot unmarshal !!str `abc` into int64\n")

    def test_check_warnings_are_warnings_and_its_table_goes_to_standard_output(self):
        status, out, err = self.run_to_end(
            harness.CHECK_BINARY,
            "Listen: 127.0.0.1:1\nColour: red\nSearchPaths:\n  - Match: ^/\n    Search: [data]\n")
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith('Search path for "^/":\n'), out)
        self.assertEqual(err.splitlines()[0], '<4>WARNING: line 2: unknown key "Colour"')
        self.assertRegex(err.splitlines()[-1], r'^<6>configuration ".*" is valid$')


if __name__ == "__main__":
    unittest.main()

"""The Debian package as an operator gets it: unpacked with dpkg-deb into a temporary
directory, its files where they belong, its configuration a conffile, and the unpacked server,
on a copy of the shipped configuration with the paths and port rewritten, serving a member.
VESSARD_PACKAGE names the .deb (scripts/package builds it); without it there is nothing to
test."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import archives
import harness

PACKAGE = os.environ.get("VESSARD_PACKAGE", "")


@unittest.skipUnless(PACKAGE, "VESSARD_PACKAGE names no package (bash scripts/package)")
class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vessard-package-e2e-")
        cls.root = os.path.join(cls.dir, "root")
        subprocess.run(["dpkg-deb", "-x", PACKAGE, cls.root], check=True)
        cls.control = os.path.join(cls.dir, "control")
        subprocess.run(["dpkg-deb", "-e", PACKAGE, cls.control], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.root, name.lstrip("/"))

    def test_files_conffile_and_dependencies(self):
        for name in ["/usr/sbin/vessard", "/usr/sbin/vessard-check"]:
            with self.subTest(name):
                self.assertTrue(os.access(self.path(name), os.X_OK))
        for name in ["/etc/vessard/vessard.yaml", "/usr/lib/systemd/system/vessard.service",
                     "/usr/share/man/man8/vessard.8.gz", "/usr/share/man/man8/vessard-check.8.gz",
                     "/usr/share/doc/vessard/copyright", "/usr/share/doc/vessard/changelog.gz",
                     "/usr/share/doc/vessard/operations.md"]:
            with self.subTest(name):
                self.assertTrue(os.path.isfile(self.path(name)))
        with open(os.path.join(self.control, "conffiles")) as f:
            self.assertEqual(f.read().split(), ["/etc/vessard/vessard.yaml"])
        with open(self.path("/usr/lib/systemd/system/vessard.service")) as f:
            unit = f.read()
        self.assertIn("\nExecStart=/usr/sbin/vessard /etc/vessard/vessard.yaml\n", unit)
        self.assertIn("\nExecStartPre=/usr/sbin/vessard-check /etc/vessard/vessard.yaml\n", unit)
        depends = subprocess.run(["dpkg-deb", "-f", PACKAGE, "Depends"], capture_output=True,
                                 text=True, check=True).stdout
        # Found from the binaries' libraries, not written by hand.
        for library in ["libc6", "libssl3", "libsystemd0", "libyaml-0-2"]:
            self.assertIn(library, depends)

    def test_unpacked_server_serves_the_shipped_configuration(self):
        content = os.path.join(self.dir, "srv")
        os.makedirs(content, exist_ok=True)
        archives.write_pak(os.path.join(content, "pak0.pak"),
                           [("maps/start.bsp", b"level data"), ("readme.txt", b"hi")])
        with open(self.path("/etc/vessard/vessard.yaml")) as f:
            shipped = f.read()
        self.assertIn('Listen: ":8080"', shipped)
        self.assertIn("      - /srv/vessard\n", shipped)
        config = (shipped.replace('Listen: ":8080"', 'Listen: "127.0.0.1:{port}"')
                  .replace("/srv/vessard", content))
        config_path = os.path.join(self.dir, "vessard.yaml")
        with open(config_path, "w") as f:
            f.write(config.replace("{port}", "1"))
        check = subprocess.run([self.path("/usr/sbin/vessard-check"), "--strict", config_path],
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stderr)
        self.assertEqual(check.stdout, 'Search path for "^/":\n%s/pak0.pak (2 files)\n'
                         "--------------------\n" % content)
        version = subprocess.run([self.path("/usr/sbin/vessard-check"), "--version"],
                                 capture_output=True, text=True, timeout=60)
        self.assertRegex(version.stdout,
                         r"^vessard-check \d+\.\d+\.\d+ \(commit ([0-9a-f]{40}|unknown)\)\n$")

        with harness.Server(config, binary=self.path("/usr/sbin/vessard")) as server:
            got = harness.curl(server.url("/maps/start.bsp"))
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual(got.stdout, b"level data")


if __name__ == "__main__":
    unittest.main()

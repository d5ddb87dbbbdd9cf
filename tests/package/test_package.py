"""Desktop integration as a user's system sees it: the installed files, their validity, and the
Debian package with its control fields, file list and lintian's verdict."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR = os.environ.get("CORLITH_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("CORLITH_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
APP_ID = "org.corlith.vigilo"
PRODUCT_NAME = "Corlith Tessaly Web Client"
VERSION = "1.0.3"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def run(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def cache_value(name):
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    return ""


def expected_files(prefix, sysconf):
    files = {f"{prefix}/bin/corlith-tessaly",
             f"{prefix}/libexec/corlith-tessaly/corlith-tessaly-client",
             f"{prefix}/share/applications/{APP_ID}.desktop",
             f"{sysconf}/xdg/autostart/{APP_ID}.desktop",
             f"{prefix}/share/metainfo/{APP_ID}.metainfo.xml",
             f"{prefix}/share/doc/corlith-tessaly/copyright",
             f"{prefix}/share/doc/corlith-tessaly/changelog.gz",
             f"{prefix}/share/man/man1/corlith-tessaly.1.gz"}
    files |= {f"{prefix}/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES}
    return files


class DesktopFileChecks:
    def check_desktop_files(self, root, prefix, sysconf):
        for path in (f"{prefix}/share/applications/{APP_ID}.desktop", f"{sysconf}/xdg/autostart/{APP_ID}.desktop"):
            result = run(["desktop-file-validate", root + path])
            # SingleMainWindow is a key of version 1.5 of the format, which Debian 12's validator
            # predates; every other complaint counts.
            complaints = [line for line in result.stdout.splitlines()
                          if 'key "SingleMainWindow"' not in line]
            self.assertEqual(complaints, [], path)
            with open(root + path) as f:
                text = f.read()
            self.assertIn(f"\nName={PRODUCT_NAME}\n", text)
            self.assertIn("\nExec=corlith-tessaly\n", text)
            self.assertIn(f"\nIcon={APP_ID}\n", text)
        result = run(["appstreamcli", "validate", "--no-net", "--pedantic",
                      root + f"{prefix}/share/metainfo/{APP_ID}.metainfo.xml"])
        self.assertEqual(result.returncode, 0, result.stdout)
        with open(root + f"{prefix}/share/metainfo/{APP_ID}.metainfo.xml") as f:
            self.assertIn(f'<release version="{VERSION}"', f.read())
        for size in ICON_SIZES:
            out = run(["file", "-b", root + f"{prefix}/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"]).stdout
            self.assertIn(f"PNG image data, {size} x {size}", out)


class InstallLayout(unittest.TestCase, DesktopFileChecks):
    def test_install_puts_every_file_in_place(self):
        root = tempfile.mkdtemp(prefix="corlith-install-")
        self.addCleanup(shutil.rmtree, root, True)
        # The prefix the build was configured with: the autostart folder is worked out from it then.
        prefix = cache_value("CMAKE_INSTALL_PREFIX")
        sysconf = "/etc" if prefix == "/usr" else prefix + "/etc"
        result = run(["cmake", "--install", BUILD_DIR], env={**os.environ, "DESTDIR": root})
        self.assertEqual(result.returncode, 0, result.stdout)
        installed = {os.path.join(d, f)[len(root):] for d, _, files in os.walk(root) for f in files}
        self.assertEqual(installed, expected_files(prefix, sysconf))
        self.check_desktop_files(root, prefix, sysconf)

    def test_cpack_refuses_a_build_that_trusts_a_test_certificate(self):
        if not cache_value("ALERT_SERVER_TRUSTED_CERT"):
            self.skipTest("this build trusts no test certificate")
        out = tempfile.mkdtemp(prefix="corlith-cpack-")
        self.addCleanup(shutil.rmtree, out, True)
        result = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("refusing to package a test build", result.stdout)
        self.assertEqual([f for f in os.listdir(out) if f.endswith(".deb")], [])


class DebianPackage(unittest.TestCase, DesktopFileChecks):
    @classmethod
    def setUpClass(cls):
        if os.environ.get("CORLITH_PACKAGE_TEST") != "1":
            raise unittest.SkipTest("set CORLITH_PACKAGE_TEST=1 to build and check the Debian package")
        cls.out = os.path.join(BUILD_DIR, "package-test")
        result = run(["bash", os.path.join(SOURCE_DIR, "scripts", "package.sh"), "alerts.corlith.example"],
                     env={**os.environ, "CORLITH_PACKAGE_DIR": cls.out}, cwd=SOURCE_DIR)
        if result.returncode != 0:
            raise AssertionError("scripts/package.sh failed:\n" + result.stdout[-4000:])
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        cls.deb = os.path.join(cls.out, f"corlith-tessaly_{VERSION}_{arch}.deb")

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "corlith-tessaly")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Section"), "net")
        control = run(["dpkg-deb", "--info", self.deb, "conffiles"]).stdout.split()
        self.assertEqual(control, [f"/etc/xdg/autostart/{APP_ID}.desktop"])
        depends = [d.strip().split()[0] for d in self.field("Depends").split(",")]
        # Computed from the binary, and what it needs that the linker cannot see.
        for package in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libdbusmenu-glib4",
                        "gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "libgl1-mesa-dri", "libsystemd0"):
            self.assertIn(package, depends)

    def test_file_list_and_desktop_files(self):
        root = tempfile.mkdtemp(prefix="corlith-deb-")
        self.addCleanup(shutil.rmtree, root, True)
        listing = run(["dpkg-deb", "-c", self.deb]).stdout
        for line in listing.splitlines():
            self.assertTrue(line.split()[1] == "root/root", line)
        self.assertEqual(run(["dpkg-deb", "-x", self.deb, root]).returncode, 0)
        installed = {os.path.join(d, f)[len(root):] for d, _, files in os.walk(root) for f in files}
        self.assertEqual(installed, expected_files("/usr", "/etc"))
        self.check_desktop_files(root, "/usr", "/etc")
        # A release build: the program trusts no test certificate.
        for program in ("/usr/bin/corlith-tessaly", "/usr/libexec/corlith-tessaly/corlith-tessaly-client"):
            with open(root + program, "rb") as f:
                self.assertNotIn(b"-----BEGIN CERTIFICATE-----", f.read())

    def test_lintian_reports_no_errors(self):
        result = run(["lintian", "--tag-display-limit", "0", self.deb])
        errors = [line for line in result.stdout.splitlines() if re.match(r"^E: ", line)]
        self.assertEqual(errors, [], result.stdout)
        sys.stderr.write("lintian:\n" + result.stdout)


if __name__ == "__main__":
    # The package test as ctest runs it: 77 (skipped) unless asked for, since it builds a tree of its own.
    if sys.argv[1:] == ["--package"]:
        if os.environ.get("CORLITH_PACKAGE_TEST") != "1":
            sys.exit(77)
        sys.argv[1:] = ["-v", "DebianPackage"]
    unittest.main()

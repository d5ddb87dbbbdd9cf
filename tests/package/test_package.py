"""Desktop integration as a user's system sees it: the installed files, their validity, and the
Debian package with its control fields, file list and lintian's verdict. Both packages are built the
way the README gives the commands, in a fresh clone of this commit (no build folder), and installed:
the Debian package with apt on this machine (preseeded for an unattended install, and purged again),
the Windows installer with msiexec under Wine."""

import glob
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "windows"))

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


class FreshClone:
    """This commit, cloned into the build tree with no build folder, once per run. Where ccache is
    installed the clone's builds go through it, relative to the clone, so a second run compiles little."""

    folder = None

    @classmethod
    def get(cls):
        if cls.folder:
            return cls.folder
        folder = os.path.join(BUILD_DIR, "package-clone")
        shutil.rmtree(folder, ignore_errors=True)
        commit = run(["git", "-C", SOURCE_DIR, "rev-parse", "HEAD"]).stdout.strip()
        for argv in (["git", "clone", "--quiet", "--no-checkout", SOURCE_DIR, folder],
                     ["git", "-C", folder, "checkout", "--quiet", commit]):
            result = run(argv)
            if result.returncode != 0:
                raise AssertionError(" ".join(argv) + " failed:\n" + result.stdout)
        cls.folder = folder
        return folder

    @classmethod
    def package(cls, *args):
        """scripts/package.sh as the README runs it, in the clone: the package's path."""
        env = dict(os.environ)
        for name in ("CORLITH_PACKAGE_DIR", "CORLITH_WINDOWS_PACKAGE_BUILD", "ALERT_SERVER"):
            env.pop(name, None)
        if shutil.which("ccache"):
            env.update(CMAKE_C_COMPILER_LAUNCHER="ccache", CMAKE_CXX_COMPILER_LAUNCHER="ccache",
                       CCACHE_BASEDIR=cls.get())
        started = time.monotonic()
        result = run(["bash", "scripts/package.sh", *args], env=env, cwd=cls.get())
        if result.returncode != 0:
            raise AssertionError(f"scripts/package.sh {' '.join(args)} failed:\n" + result.stdout[-4000:])
        print(f"package.sh {' '.join(args)}: {time.monotonic() - started:.0f} s", file=sys.stderr)
        return result


def package_test_wanted():
    if os.environ.get("CORLITH_PACKAGE_TEST") != "1":
        raise unittest.SkipTest("set CORLITH_PACKAGE_TEST=1 to build, check and install the packages")


class DebianPackage(unittest.TestCase, DesktopFileChecks):
    @classmethod
    def setUpClass(cls):
        package_test_wanted()
        FreshClone.package("alerts.corlith.example")
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        cls.deb = os.path.join(FreshClone.get(), "build", "package", f"corlith-tessaly_{VERSION}_{arch}.deb")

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
        for package in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libdbusmenu-glib4", "debconf",
                        "gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "libgl1-mesa-dri",
                        "libsystemd0"):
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


class Listener:
    """A TCP port on loopback that notes each connection and closes it: enough to see which server a
    client tries to reach, without a certificate it would trust."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(8)
        self.port = self.socket.getsockname()[1]
        self.connections = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.connections += 1
            connection.close()

    def close(self):
        self.socket.close()


class InstalledDebianPackage(unittest.TestCase):
    """apt installs the package on this machine, unattended with a preseeded alert server, and the
    installed client watches that server; a bad value or a file a user could write is handled as the
    README says. The package is purged afterwards."""

    PACKAGE = "corlith-tessaly"
    SETTING = "/etc/corlith-tessaly/alert-server"

    @classmethod
    def setUpClass(cls):
        package_test_wanted()
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing a package needs root")
        if run(["dpkg-query", "-W", "-f", "${Status}", cls.PACKAGE]).stdout.startswith("install ok"):
            raise unittest.SkipTest(f"{cls.PACKAGE} is installed on this machine already; not touching it")
        if not DebianPackage.__dict__.get("deb"):
            DebianPackage.setUpClass()
        cls.deb = DebianPackage.deb
        cls.listener = Listener()
        cls.server = f"localhost:{cls.listener.port}"
        cls.addClassCleanup(cls.listener.close)
        cls.addClassCleanup(lambda: run(["apt-get", "purge", "-y", cls.PACKAGE],
                                        env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"}))
        preseed = subprocess.run(["debconf-set-selections"], input=f"{cls.PACKAGE} {cls.PACKAGE}/alert-server string {cls.server}\n",
                                 text=True, capture_output=True)
        if preseed.returncode != 0:
            raise AssertionError("debconf-set-selections failed: " + preseed.stderr)
        result = run(["apt-get", "install", "-y", "--no-install-recommends", cls.deb],
                     env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        if result.returncode != 0:
            raise AssertionError("apt-get install failed:\n" + result.stdout[-4000:])

    def client(self):
        """The installed program, started under Xvfb as a session would, in a home of its own."""
        from wine_harness import Display
        display = Display()
        self.addCleanup(display.close)
        home = tempfile.mkdtemp(prefix="corlith-home-")
        self.addCleanup(shutil.rmtree, home, True)
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime, 0o700)
        err = open(os.path.join(home, "stderr"), "w+")
        self.addCleanup(err.close)
        process = subprocess.Popen(["/usr/bin/corlith-tessaly"], stdout=subprocess.DEVNULL, stderr=err,
                                   env={**os.environ, "DISPLAY": display.name, "HOME": home,
                                        "XDG_RUNTIME_DIR": runtime, "ALERT_SERVER": "evil.example",
                                        "GDK_BACKEND": "x11"})

        def stop():
            if process.poll() is None:
                process.terminate()
                process.wait(30)
        self.addCleanup(stop)

        def stderr():
            err.seek(0)
            return err.read()
        return process, stderr

    def wait(self, condition, seconds, message):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.2)
        self.fail("timed out waiting for " + message)

    def write_setting(self, text, mode=0o644):
        with open(self.SETTING, "w") as f:
            f.write(text)
        os.chmod(self.SETTING, mode)

    def test_preseeded_server_is_watched(self):
        status = os.stat(self.SETTING)
        self.assertEqual((status.st_uid, oct(status.st_mode & 0o777)), (0, "0o644"))
        with open(self.SETTING) as f:
            self.assertEqual(f.read(), self.server + "\n")
        # The engine's two questions keep their defaults unattended: no file, so the client uses the
        # sandbox where it can start and keeps the developer tools.
        for name in ("page-sandbox", "developer-tools"):
            self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.SETTING), name)), name)
        before = self.listener.connections
        process, stderr = self.client()
        # The environment names another server; only the file counts.
        self.wait(lambda: self.listener.connections > before, 60, "the client to reach the preseeded server")
        self.assertIsNone(process.poll(), stderr())
        self.assertNotIn("evil", stderr())

    def test_a_bad_value_or_a_file_a_user_could_write(self):
        self.addCleanup(self.write_setting, self.server + "\n")
        with self.subTest("a bad value stops the start, naming the file and the value"):
            self.write_setting("https://alerts.example.org\n")
            process, stderr = self.client()
            self.assertEqual(process.wait(60), 1)
            self.assertEqual(stderr(), f'corlith-tessaly: {self.SETTING}: not an alert server host[:port]: '
                                       '"https://alerts.example.org": it has a scheme; give the host alone\n')
        with self.subTest("a group-writable file is refused in one line; the built-in server is used"):
            self.write_setting(self.server + "\n", 0o664)
            before = self.listener.connections
            process, stderr = self.client()
            self.wait(lambda: "ignoring" in stderr(), 30, "the refusal")
            time.sleep(5)
            self.assertIsNone(process.poll(), stderr())
            self.assertEqual(self.listener.connections, before)
            self.assertEqual(stderr().splitlines()[0],
                             f"corlith-tessaly: ignoring {self.SETTING}: it must be a file owned by root that "
                             "neither its group nor others can write; using the built-in alert server")

    def test_purge_takes_the_setting(self):
        # Last by name: the purge the class would do anyway, checked.
        result = run(["apt-get", "purge", "-y", self.PACKAGE], env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertFalse(os.path.exists(os.path.dirname(self.SETTING)))


class WindowsInstaller(unittest.TestCase):
    """package.sh --windows in the fresh clone, and its installer installed with msiexec under Wine in
    a prefix of its own; the installed program starts and, with no WebView2 Runtime under Wine, says so."""

    @classmethod
    def setUpClass(cls):
        package_test_wanted()
        FreshClone.package("--windows", "alerts.corlith.example")
        cls.msi = os.path.join(FreshClone.get(), "build", "package", f"corlith-tessaly-{VERSION}-x64.msi")

    def test_installs_and_starts_under_wine(self):
        from wine_harness import Display, init_prefix
        prefix = os.path.join(BUILD_DIR, "wine-prefix-package")
        init_prefix(prefix)
        self.addCleanup(shutil.rmtree, prefix, True)
        display = Display()
        self.addCleanup(display.close)
        env = {**os.environ, "WINEPREFIX": prefix, "WINEDEBUG": "-all", "DISPLAY": display.name,
               "WINEDLLOVERRIDES": "mscoree,mshtml="}
        started = []

        def end_all():
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=60)
            for process in started:
                process.wait(60)
        self.addCleanup(end_all)
        msi = "Z:" + self.msi.replace("/", "\\")
        result = subprocess.run(["wine", "msiexec", "/i", msi, "/qn"], env=env, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        folder = os.path.join(prefix, "drive_c", "Program Files", "Corlith", "Tessaly Web Client")
        self.assertEqual(sorted(os.listdir(folder)),
                         ["WebView2Loader.dll", "corlith-tessaly-client.exe", "corlith-tessaly.exe"])
        program = subprocess.Popen(["wine", os.path.join(folder, "corlith-tessaly.exe")], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(program)
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--name", "^Error$"], env=env, capture_output=True, text=True)
            if found.stdout.strip():
                break
            time.sleep(0.5)
        else:
            self.fail("the installed program never showed the runtime-missing dialog")


if __name__ == "__main__":
    # The package test as ctest runs it: 77 (skipped) unless asked for, since it builds a tree of its own.
    if sys.argv[1:] == ["--package"]:
        if os.environ.get("CORLITH_PACKAGE_TEST") != "1":
            sys.exit(77)
        sys.argv[1:] = ["-v", "DebianPackage", "InstalledDebianPackage", "WindowsInstaller"]
    unittest.main()

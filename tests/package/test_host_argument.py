"""The alert server argument of scripts/package.sh, for both packages: host[:port] goes through, anything
else is refused with one line and status 2 before anything is installed or built. The same table runs
over the value an administrator sets at install time, read from its file as the client reads it at
start-up; a file a user could have written is refused and changes nothing."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("CORLITH_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
CHECK = os.path.join(SOURCE_DIR, "scripts", "check-alert-server.sh")
PACKAGE = os.path.join(SOURCE_DIR, "scripts", "package.sh")

GOOD = ["alerts.corlith.example", "alerts.example.org:8443", "localhost", "localhost:48443", "10.0.0.5:443",
        "a", "x-1.example", "alerts.example.org:1", "alerts.example.org:65535"]
# Each with the reason the line gives.
BAD = {
    "--windows": "starts with '-'",
    "-x": "starts with '-'",
    "-alerts.example.org": "starts with '-'",
    "alerts example.org": "space",
    "alerts.example.org\n": "control character",
    "https://alerts.example.org": "scheme",
    "alerts.example.org/ha": "path",
    "alerts.example.org:0": "port",
    "alerts.example.org:65536": "port",
    "alerts.example.org:99999999999999999999": "port",
    "alerts.example.org:": "port",
    "alerts.example.org:https": "port",
    "alerts.example.org:08443": "port",
    "[::1]:443": "':'",
    "Alerts.Example.org": "lower case",
    "alerts_1.example.org": "not a host name",
    "alerts..example.org": "not a host name",
    "alerts-.example.org": "not a host name",
    "user@alerts.example.org": "not a host name",
    "a" * 64 + ".example.org": "not a host name",
    "": "empty",
}


def check(argument):
    return subprocess.run(["bash", CHECK, argument], capture_output=True, text=True, timeout=30)


class HostArgument(unittest.TestCase):
    def test_good_arguments_pass(self):
        for argument in GOOD:
            with self.subTest(argument):
                result = check(argument)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def test_bad_arguments_are_refused_in_one_line(self):
        for argument, reason in BAD.items():
            with self.subTest(argument):
                result = check(argument)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn("not an alert server host[:port]", lines[0])
                self.assertIn(reason, lines[0])


SETTING_CHECK = os.environ.get("CORLITH_SERVER_SETTING_CHECK", "")
BUILT_IN = "built-in.example"


class InstallTimeValue(unittest.TestCase):
    """/etc/corlith-tessaly/alert-server as the client reads it (through server_setting_check, which
    calls the client's own reading and choice): the table's values, and who may have written the file."""

    def setUp(self):
        if not SETTING_CHECK:
            self.skipTest("server_setting_check is not built")
        self.folder = tempfile.mkdtemp(prefix="corlith-server-file-")
        os.chmod(self.folder, 0o755)
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.path = os.path.join(self.folder, "alert-server")

    def write(self, data, mode=0o644):
        with open(self.path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        os.chmod(self.path, mode)

    def read(self):
        return subprocess.run([SETTING_CHECK, self.path], capture_output=True, text=True, timeout=30)

    def need_root(self):
        # Only a file root owns is read at all; a test run by anyone else can show the refusal only.
        if os.geteuid() != 0:
            self.skipTest("the file must be owned by root: run as root")

    def test_good_values_are_used(self):
        self.need_root()
        for value in GOOD:
            for line_end in ("\n", ""):
                with self.subTest(value=value, line_end=line_end):
                    self.write(value + line_end)
                    result = self.read()
                    self.assertEqual((result.returncode, result.stdout, result.stderr), (0, value + "\n", ""))

    def test_bad_values_stop_the_start_naming_file_and_value(self):
        self.need_root()
        for value, reason in BAD.items():
            with self.subTest(value):
                # The file's own line end is not part of the value: a value with one more is still bad.
                self.write(value + "\n" if value.endswith("\n") else value)
                result = self.read()
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith(f"corlith-tessaly: {self.path}: not an alert server host[:port]: "),
                                lines[0])
                self.assertIn(reason, lines[0])
                printable = "".join(c if " " <= c < "\x7f" else "?" for c in value)
                self.assertIn(f'"{printable}"', lines[0])

    def test_a_file_a_user_could_write_is_refused(self):
        cases = {"group-writable": (0o664, 0), "writable by anyone": (0o646, 0), "owned by a user": (0o644, 65534)}
        for name, (mode, owner) in cases.items():
            with self.subTest(name):
                self.write("evil.example\n", mode)
                if os.geteuid() == 0:
                    os.chown(self.path, owner, 0)
                elif owner == 0:
                    continue
                result = self.read()
                self.assertEqual((result.returncode, result.stdout), (0, BUILT_IN + "\n"))
                self.assertEqual(result.stderr,
                                 f"corlith-tessaly: ignoring {self.path}: it must be a file owned by root that "
                                 "neither its group nor others can write; using the built-in alert server\n")

    def test_no_file_no_folder_no_word(self):
        for path in (self.path, os.path.join(self.folder, "missing", "alert-server")):
            with self.subTest(path):
                result = subprocess.run([SETTING_CHECK, path], capture_output=True, text=True, timeout=30)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, BUILT_IN + "\n", ""))


class PackageScript(unittest.TestCase):
    """package.sh itself, with cmake, apt-get and sudo replaced by stand-ins that note being called:
    a refused argument must reach none of them."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corlith-host-argument-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        bin_dir = os.path.join(self.folder, "bin")
        os.mkdir(bin_dir)
        self.called = os.path.join(self.folder, "called")
        for tool in ("cmake", "apt-get", "sudo", "cpack", "wixl"):
            path = os.path.join(bin_dir, tool)
            with open(path, "w") as f:
                f.write(f"#!/bin/sh\necho {tool} >>'{self.called}'\nexit 1\n")
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        self.out = os.path.join(self.folder, "package")
        self.env = {**os.environ, "PATH": bin_dir + os.pathsep + os.environ["PATH"],
                    "CORLITH_PACKAGE_DIR": self.out,
                    "CORLITH_WINDOWS_PACKAGE_BUILD": os.path.join(self.folder, "windows-build")}
        self.env.pop("ALERT_SERVER", None)

    def package(self, *args, **env):
        return subprocess.run(["bash", PACKAGE, *args], capture_output=True, text=True, timeout=60,
                              env={**self.env, **env})

    def test_refused_before_anything_is_built(self):
        cases = [
            (["--windows", "https://alerts.example.org"], {}),
            (["--windows", "--bogus"], {}),
            (["--windows", "alerts.example.org:70000"], {}),
            (["alerts.example.org/ha"], {}),
            (["--deb"], {}),
            (["alerts example.org"], {}),
            (["--windows"], {"ALERT_SERVER": "alerts.example.org:0"}),
            ([], {"ALERT_SERVER": "-x"}),
            (["alerts.example.org", "--windows"], {}),
            (["--windows", "a.example.org", "b.example.org"], {}),
        ]
        for args, env in cases:
            with self.subTest(args=args, env=env):
                result = self.package(*args, **env)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith(("package.sh: ", "usage: package.sh")), result.stderr)
                self.assertFalse(os.path.exists(self.called), "package.sh went on to install or build")
                self.assertFalse(os.path.exists(self.out))

    def test_a_good_argument_goes_on_to_the_build(self):
        # The first stand-in reached (apt-get where a package is missing, else cmake) ends the run at
        # once; what matters is that the argument let it get there.
        for args in (["alerts.example.org:8443"], ["--windows", "alerts.example.org:8443"]):
            with self.subTest(args=args):
                if os.path.exists(self.called):
                    os.remove(self.called)
                result = self.package(*args)
                self.assertNotEqual(result.returncode, 2, result.stderr)
                self.assertTrue(os.path.exists(self.called), result.stderr)


if __name__ == "__main__":
    unittest.main()

"""The Windows installer, made from this build tree's release program as packaging/windows/build-msi.sh
makes it: its tables as Windows Installer reads them, a test build refused, signing with a throwaway
certificate, and install, major upgrade and uninstall with msiexec under Wine in a prefix of its own
(the installed Run value would start the program in every later session of a shared one)."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_harness import PRODUCT_NAME, Display, Wine, init_prefix, wait_for, windows_path  # noqa: E402
from test_program import DIALOG_CONTENT  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_MSI = os.path.join(SOURCE_DIR, "packaging", "windows", "build-msi.sh")
INPUTS = os.environ.get("CORLITH_MSI_INPUTS", "")
MSI_PREFIX = os.environ.get("CORLITH_MSI_PREFIX", "")
VERSION = "1.0.3"
NEXT_VERSION = "1.0.4"
UPGRADE_CODE = "{6C1F2743-F76C-43D8-850B-CD27D73A30C0}"
RUN_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Corlith Tessaly"
RUN_VALUE = "Corlith Tessaly"
INSTALL_DIR = r"C:\Program Files\Corlith\Tessaly Web Client"
NOT_SIGNED = "build-msi.sh: CORLITH_SIGN_PFX is not set: the program and its installer are not signed\n"
REFUSAL = ("build-msi.sh: refusing to package a test build: it trusts a test certificate for the alert "
           "server (ALERT_SERVER_TRUSTED_CERT/ALERT_SERVER_EMULATOR); configure a release build\n")


def read_inputs(path=None):
    with open(path or INPUTS) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def build_msi(out, version=None, inputs=None, env=None):
    """build-msi.sh's result, with the time it took."""
    started = time.monotonic()
    result = subprocess.run(["bash", BUILD_MSI, inputs or INPUTS, out, *([version] if version else [])],
                            capture_output=True, text=True, env={**os.environ, **(env or {})}, timeout=300)
    result.seconds = time.monotonic() - started
    return result


def extract(msi, folder):
    """The installer's files as msiextract unpacks them: {name: bytes}."""
    os.makedirs(folder)
    subprocess.run(["msiextract", "-C", folder, msi], check=True, capture_output=True)
    files = {}
    for path in glob.glob(os.path.join(folder, "**", "*"), recursive=True):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[os.path.basename(path)] = f.read()
    return files


def stripped(data):
    """A program's bytes without its symbol table, its link time stamp kept."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "program.exe")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["x86_64-w64-mingw32-strip", "-p", path], check=True)
        with open(path, "rb") as f:
            return f.read()


def msi_table(msi, table):
    """The rows of one table, as msiinfo exports them: column names, then one dict per row."""
    # A table with binary columns has its streams written to files in the folder msiinfo runs in.
    with tempfile.TemporaryDirectory() as streams:
        text = subprocess.run(["msiinfo", "export", msi, table], capture_output=True, text=True,
                              check=True, cwd=streams).stdout
    lines = text.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


class Scratch:
    """The two installers the module's tests share: this build's version and the next one, the same
    program in both."""
    folder = None
    msi = None
    next_msi = None


def setUpModule():
    if not INPUTS or not os.path.isfile(INPUTS):
        raise unittest.SkipTest("no msi-inputs.txt: configure the windows preset first")
    Scratch.folder = tempfile.mkdtemp(prefix="corlith-msi-")
    for version in (VERSION, NEXT_VERSION):
        result = build_msi(Scratch.folder, version)
        if result.returncode != 0:
            raise AssertionError(f"build-msi.sh failed:\n{result.stdout}{result.stderr}")
        path = result.stdout.splitlines()[-1]
        size = os.path.getsize(path)
        print(f"{os.path.basename(path)}: {size} bytes, built in {result.seconds:.1f} s", file=sys.stderr)
        if version == VERSION:
            Scratch.msi = path
            Scratch.unsigned_output = result.stdout
            Scratch.payload = extract(path, os.path.join(Scratch.folder, "extracted"))
        else:
            Scratch.next_msi = path


def tearDownModule():
    if Scratch.folder:
        shutil.rmtree(Scratch.folder, ignore_errors=True)


class Tables(unittest.TestCase):
    def test_name_and_unsigned_line(self):
        self.assertEqual(os.path.basename(Scratch.msi), f"corlith-tessaly-{VERSION}-x64.msi")
        self.assertEqual(Scratch.unsigned_output, NOT_SIGNED + Scratch.msi + "\n")

    def test_properties(self):
        properties = {row["Property"]: row["Value"] for row in msi_table(Scratch.msi, "Property")}
        self.assertEqual(properties["ProductName"], PRODUCT_NAME)
        self.assertEqual(properties["ProductVersion"], VERSION)
        self.assertEqual(properties["Manufacturer"], "Corlith Client Team")
        self.assertEqual(properties["ALLUSERS"], "1")
        self.assertEqual(properties["UpgradeCode"], UPGRADE_CODE)
        self.assertTrue(properties["ARPHELPLINK"].startswith("https://"))
        icons = [row["Name"] for row in msi_table(Scratch.msi, "Icon")]
        self.assertEqual([properties["ARPPRODUCTICON"]], icons)
        # The next version is the same product line under a new product code.
        next_properties = {row["Property"]: row["Value"] for row in msi_table(Scratch.next_msi, "Property")}
        self.assertEqual(next_properties["ProductVersion"], NEXT_VERSION)
        self.assertEqual(next_properties["UpgradeCode"], UPGRADE_CODE)
        self.assertNotEqual(next_properties["ProductCode"], properties["ProductCode"])

    def test_files_registry_and_shortcut(self):
        inputs = read_inputs()
        files = {row["FileName"]: int(row["FileSize"]) for row in msi_table(Scratch.msi, "File")}
        self.assertEqual(files, {name: len(data) for name, data in Scratch.payload.items()})
        # This build's program, stripped; Microsoft's DLL as shipped.
        with open(inputs["program"], "rb") as program:
            self.assertEqual(stripped(Scratch.payload["corlith-tessaly.exe"]), stripped(program.read()))
        self.assertLess(len(Scratch.payload["corlith-tessaly.exe"]), os.path.getsize(inputs["program"]))
        # The client the program starts, beside it.
        with open(inputs["client"], "rb") as client:
            self.assertEqual(stripped(Scratch.payload["corlith-tessaly-client.exe"]), stripped(client.read()))
        with open(inputs["loader"], "rb") as loader:
            self.assertEqual(Scratch.payload["WebView2Loader.dll"], loader.read())
        directories = {row["Directory"]: row for row in msi_table(Scratch.msi, "Directory")}
        install = directories["INSTALLDIR"]
        self.assertEqual(install["DefaultDir"], "Tessaly Web Client")
        self.assertEqual(directories[install["Directory_Parent"]]["DefaultDir"], "Corlith")
        self.assertEqual(directories[install["Directory_Parent"]]["Directory_Parent"], "ProgramFiles64Folder")

        run = [row for row in msi_table(Scratch.msi, "Registry") if row["Name"] == RUN_VALUE]
        self.assertEqual([(r["Root"], r["Key"], r["Value"]) for r in run],
                         [("2", r"Software\Microsoft\Windows\CurrentVersion\Run",
                           '"[INSTALLDIR]corlith-tessaly.exe"')])
        shortcuts = msi_table(Scratch.msi, "Shortcut")
        self.assertEqual([(s["Name"], s["Directory_"], s["Target"]) for s in shortcuts],
                         [("Corlith Tessaly", "ProgramMenuFolder", "[INSTALLDIR]corlith-tessaly.exe")])
        # 64-bit components: the program lands in the 64-bit Program Files, the value in the 64-bit
        # registry view.
        for component in msi_table(Scratch.msi, "Component"):
            self.assertTrue(int(component["Attributes"]) & 256, component)


class Refusals(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corlith-msi-refused-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def write_inputs(self, **changes):
        inputs = {**read_inputs(), **changes}
        path = os.path.join(self.folder, "msi-inputs.txt")
        with open(path, "w") as f:
            f.writelines(f"{key}={value}\n" for key, value in inputs.items())
        return path

    def test_a_test_build_is_refused(self):
        program = os.path.join(self.folder, "corlith-tessaly.exe")
        with open(read_inputs()["program"], "rb") as source, open(program, "wb") as copy:
            copy.write(source.read() + b"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n")
        cases = {
            "trusts a test certificate": {"trusted_cert": "/tmp/alert-server/cert.pem"},
            "made against the emulator": {"emulator": "ON"},
            "a certificate compiled into the program": {"program": program},
            "a certificate compiled into the client": {"client": program},
        }
        out = os.path.join(self.folder, "out")
        for name, changes in cases.items():
            with self.subTest(name):
                result = build_msi(out, inputs=self.write_inputs(**changes))
                self.assertEqual((result.returncode, result.stderr, result.stdout), (1, REFUSAL, ""))
                self.assertFalse(os.path.exists(out))

    def test_a_version_windows_installer_cannot_hold_is_refused(self):
        for version in ("1.0", "1.0.3-rc1", "256.0.0", "1.0.65536"):
            with self.subTest(version):
                result = build_msi(os.path.join(self.folder, "out"), version)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)


class Signing(unittest.TestCase):
    def test_signed_with_a_throwaway_certificate(self):
        folder = tempfile.mkdtemp(prefix="corlith-msi-signed-")
        self.addCleanup(shutil.rmtree, folder, True)
        cert, key, pfx = (os.path.join(folder, name) for name in ("cert.pem", "key.pem", "signer.pfx"))
        password = "throwaway-Pa55word"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", "/CN=Corlith test signer",
                        "-addext", "extendedKeyUsage=codeSigning", "-addext", "basicConstraints=critical,CA:TRUE"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-out", pfx,
                        "-passout", f"pass:{password}"], check=True, capture_output=True)

        result = build_msi(os.path.join(folder, "out"),
                           env={"CORLITH_SIGN_PFX": pfx, "CORLITH_SIGN_PASSWORD": password})
        self.assertEqual(result.returncode, 0, result.stderr)
        print(f"signed installer built in {result.seconds:.1f} s", file=sys.stderr)
        self.assertNotIn(password, result.stdout + result.stderr)
        self.assertNotIn("not signed", result.stdout)
        msi = result.stdout.splitlines()[-1]

        def verify(path):
            return subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path],
                                  capture_output=True, text=True)

        verified = verify(msi)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        # The program inside is signed too; Microsoft's DLL goes in byte for byte as shipped.
        payload = extract(msi, os.path.join(folder, "extracted"))
        program = os.path.join(folder, "corlith-tessaly.exe")
        with open(program, "wb") as f:
            f.write(payload["corlith-tessaly.exe"])
        verified = verify(program)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        client = os.path.join(folder, "corlith-tessaly-client.exe")
        with open(client, "wb") as f:
            f.write(payload["corlith-tessaly-client.exe"])
        verified = verify(client)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertEqual(payload["WebView2Loader.dll"], Scratch.payload["WebView2Loader.dll"])

        with self.subTest("another certificate as CA does not verify it"):
            other = os.path.join(folder, "other.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                            os.path.join(folder, "other.key"), "-out", other, "-days", "2", "-subj",
                            "/CN=Someone else"], check=True, capture_output=True)
            refused = subprocess.run(["osslsigncode", "verify", "-CAfile", other, "-in", msi],
                                     capture_output=True, text=True)
            self.assertNotEqual(refused.returncode, 0)


class UnderWine(unittest.TestCase):
    """Install, run, upgrade and uninstall, one step after the other, as an administrator would."""

    @classmethod
    def setUpClass(cls):
        if not MSI_PREFIX:
            raise unittest.SkipTest("CORLITH_MSI_PREFIX is not set")
        init_prefix(MSI_PREFIX)
        cls.display = Display()
        cls.wine = Wine(cls.display, MSI_PREFIX)
        cls.drive_c = os.path.join(MSI_PREFIX, "drive_c")

    @classmethod
    def tearDownClass(cls):
        cls.wine.close()
        cls.display.close()

    def msiexec(self, *args):
        started = time.monotonic()
        status = self.wine.launch("msiexec", *args, "/qn").wait(300)
        shown = " ".join(arg.rsplit("\\", 1)[-1] for arg in args)
        print(f"msiexec {shown}: {time.monotonic() - started:.1f} s", file=sys.stderr)
        return status

    def reg_values(self, key):
        """{subkey: {name: data}} of a key and everything under it."""
        out = self.wine.run(["reg", "query", key, "/s"]).stdout
        values, current = {}, None
        for line in out.splitlines():
            if line.startswith("HKEY_"):
                current = values.setdefault(line.strip(), {})
            elif current is not None and "    REG_" in line:
                name, _, data = line.strip().partition("    REG_")
                current[name.strip()] = data.partition("    ")[2]
        return values

    def products(self):
        """What Apps & Features lists for this product: (version, help link) per entry."""
        return [(v.get("DisplayVersion"), v.get("HelpLink")) for v in self.reg_values(UNINSTALL_KEY).values()
                if v.get("DisplayName") == PRODUCT_NAME]

    def run_value(self):
        values = self.reg_values(RUN_KEY)
        return next((v[RUN_VALUE] for v in values.values() if RUN_VALUE in v), None)

    def event_source(self):
        """The values of the Event Log source the installer registers, or None."""
        values = self.reg_values(EVENT_SOURCE_KEY)
        return next(iter(values.values()), None)

    def installed(self, name):
        return os.path.join(self.drive_c, "Program Files", "Corlith", "Tessaly Web Client", name)

    def user_folder(self):
        users = [u for u in glob.glob(os.path.join(self.drive_c, "users", "*")) if not u.endswith("Public")]
        return users[0]

    def shortcut(self):
        # Windows puts a per-machine package's ProgramMenuFolder in the all-users Start menu; Wine's
        # installer always takes the installing user's (a known gap of Wine's, marked FIXME there).
        return os.path.join(self.user_folder(), "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                            "Programs", "Corlith Tessaly.lnk")

    def profile(self):
        return os.path.join(self.user_folder(), "AppData", "Local", "org.corlith.vigilo")

    def test_install_run_upgrade_uninstall(self):
        self.assertEqual(self.msiexec("/i", windows_path(Scratch.msi)), 0)
        for name, data in Scratch.payload.items():
            with open(self.installed(name), "rb") as installed:
                self.assertEqual(installed.read(), data, name)
        self.assertEqual(self.run_value(), f'"{INSTALL_DIR}\\corlith-tessaly.exe"')
        with open(self.shortcut(), "rb") as link:
            self.assertIn("corlith-tessaly.exe".encode("utf-16-le"), link.read())
        products = self.products()
        self.assertEqual(len(products), 1)
        self.assertEqual(products[0][0], VERSION)
        self.assertTrue(products[0][1].startswith("https://"))
        # The event source of the Application log, with the installed client as its message file: the
        # texts Event Viewer shows come from there.
        source = self.event_source()
        self.assertEqual(source, {"EventMessageFile": INSTALL_DIR + "\\corlith-tessaly-client.exe",
                                  "TypesSupported": "0x7"})
        shown, = self.wine.probe("event", source["EventMessageFile"], 1001, "Fire drill", "alerts.example.org")
        self.assertEqual(shown["text"].rstrip("\r\n"), "Alert received from alerts.example.org: Fire drill")

        with self.subTest("the installed program starts and reports the missing WebView2 Runtime"):
            self.wine.launch(INSTALL_DIR + "\\corlith-tessaly.exe")
            dialog = wait_for(lambda: self.wine.windows(title="Error", visible=True), 60,
                              message="the runtime-missing dialog")[0]
            links = [c["text"] for c in self.wine.children(dialog["hwnd"]) if c["class"] == "SysLink"]
            self.assertEqual(links, [DIALOG_CONTENT])
            self.wine.end_all()

        # A user's profile, which no uninstall may take.
        os.makedirs(self.profile(), exist_ok=True)
        with open(os.path.join(self.profile(), "Cookies"), "w") as cookies:
            cookies.write("kept")

        self.assertEqual(self.msiexec("/i", windows_path(Scratch.next_msi)), 0)
        self.assertEqual([version for version, _ in self.products()], [NEXT_VERSION])
        self.assertTrue(os.path.isfile(self.installed("corlith-tessaly.exe")))
        self.assertTrue(os.path.isfile(self.shortcut()))
        self.assertEqual(self.run_value(), f'"{INSTALL_DIR}\\corlith-tessaly.exe"')

        # Autostart off for the machine: the logon entry goes, the program stays.
        self.assertEqual(self.msiexec("/i", windows_path(Scratch.next_msi), "REMOVE=Autostart"), 0)
        self.assertIsNone(self.run_value())
        self.assertTrue(os.path.isfile(self.installed("corlith-tessaly.exe")))
        self.assertEqual(len(self.products()), 1)

        self.assertEqual(self.msiexec("/x", windows_path(Scratch.next_msi)), 0)
        self.assertEqual(self.products(), [])
        self.assertIsNone(self.event_source())
        self.assertFalse(os.path.exists(self.installed("")))
        self.assertIsNone(self.run_value())
        self.assertFalse(os.path.exists(self.shortcut()))
        with open(os.path.join(self.profile(), "Cookies")) as cookies:
            self.assertEqual(cookies.read(), "kept")


if __name__ == "__main__":
    unittest.main()

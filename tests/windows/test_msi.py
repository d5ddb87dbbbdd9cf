"""The Windows installer, made from this build tree's release program as packaging/windows/build-msi.sh
makes it: its tables as Windows Installer reads them, a test build refused, signing with a throwaway
certificate, and install, major upgrade and uninstall with msiexec under Wine in a prefix of its own
(the installed Run value would start the program in every later session of a shared one). One
installer, installed with two ALERT_SERVER values into two prefixes, watches each its own server: the
installed program runs against the stand-in runtime, whose bridge admits that server's pages only."""

import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_harness import PRODUCT_NAME, Display, Wine, init_prefix, wait_for, windows_path  # noqa: E402
from test_standin_runtime import BRIDGE_BASE, PAGE_REQUEST_TAG, encode_uri_component  # noqa: E402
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
STANDIN_LOADER = os.environ.get("CORLITH_STANDIN_LOADER", "")
HELP_URL = "https://help.corlith.example/tessaly"
APP_USER_MODEL_ID = "Corlith.TessalyWebClient"
PKEY_APP_USER_MODEL_ID = "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5"
SETTINGS_KEY = r"HKLM\SOFTWARE\Corlith\Tessaly Web Client"
POLICY_KEY = r"HKLM\SOFTWARE\Policies\Corlith\Tessaly Web Client"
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
    # The build's settings, with a support link as a release build would name one.
    Scratch.inputs = os.path.join(Scratch.folder, "msi-inputs.txt")
    with open(Scratch.inputs, "w") as f:
        f.writelines(f"{key}={value}\n" for key, value in {**read_inputs(), "help_url": HELP_URL}.items())
    for version in (VERSION, NEXT_VERSION):
        result = build_msi(Scratch.folder, version, inputs=Scratch.inputs)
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
        self.assertEqual(properties["ARPHELPLINK"], HELP_URL)
        # ALERT_SERVER reaches the installing service from the msiexec line.
        self.assertIn("ALERT_SERVER", properties["SecureCustomProperties"].split(";"))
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
        components = {c["Component"]: c for c in msi_table(Scratch.msi, "Component")}
        for component in components.values():
            self.assertTrue(int(component["Attributes"]) & 256, component)
        registry = {r["Registry"]: r for r in msi_table(Scratch.msi, "Registry")}

        with self.subTest("the alert server set at install goes to HKLM, and only when given"):
            alert = registry[components["AlertServer"]["KeyPath"]]
            self.assertEqual((alert["Root"], alert["Key"], alert["Name"], alert["Value"]),
                             ("2", r"SOFTWARE\Corlith\Tessaly Web Client", "AlertServer", "[ALERT_SERVER]"))
            self.assertEqual(components["AlertServer"]["Condition"], "ALERT_SERVER")

        with self.subTest("the shortcut's component is keyed in HKCU (ICE38, ICE43)"):
            key = registry[components["StartMenuShortcut"]["KeyPath"]]
            self.assertEqual(key["Root"], "1")

        with self.subTest("the shortcut carries the AppUserModelID the client sets"):
            rows = msi_table(Scratch.msi, "MsiShortcutProperty")
            self.assertEqual([(r["Shortcut_"], r["PropertyKey"], r["PropVariantValue"]) for r in rows],
                             [("StartMenuShortcut", PKEY_APP_USER_MODEL_ID, APP_USER_MODEL_ID)])
            self.assertTrue(APP_USER_MODEL_ID.encode() in Scratch.payload["corlith-tessaly-client.exe"],
                            "the client program does not carry its AppUserModelID")


    def test_group_policy_template_sets_the_value_the_client_reads(self):
        ns = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
        folder = os.path.join(os.path.dirname(Scratch.msi), "policy")
        admx = ElementTree.parse(os.path.join(folder, "CorlithTessaly.admx")).getroot()
        adml = ElementTree.parse(os.path.join(folder, "en-US", "CorlithTessaly.adml")).getroot()
        policies = {p.get("name"): p for p in admx.findall("p:policies/p:policy", ns)}
        self.assertEqual(set(policies), {"AlertServer", "DeveloperTools"})
        for policy in policies.values():
            self.assertEqual((policy.get("class"), "HKLM\\" + policy.get("key")), ("Machine", POLICY_KEY))
        server = policies["AlertServer"]
        self.assertEqual([t.get("valueName") for t in server.findall("p:elements/p:text", ns)], ["AlertServer"])
        # "Turn off the developer tools": enabled writes 0, disabled 1, the DWORD the client reads.
        tools = policies["DeveloperTools"]
        self.assertEqual(tools.get("valueName"), "DeveloperTools")
        self.assertEqual([(v.tag.split("}")[1], v.find("p:decimal", ns).get("value"))
                          for v in (tools.find("p:enabledValue", ns), tools.find("p:disabledValue", ns))],
                         [("enabledValue", "0"), ("disabledValue", "1")])
        # Every name the template shows comes from the language file.
        strings = {s.get("id") for s in adml.findall("p:resources/p:stringTable/p:string", ns)}
        presentations = {p.get("id") for p in adml.findall("p:resources/p:presentationTable/p:presentation", ns)}
        with open(os.path.join(folder, "CorlithTessaly.admx")) as f:
            text = f.read()
        self.assertEqual(set(re.findall(r"\$\(string\.(\w+)\)", text)), strings)
        self.assertEqual(set(re.findall(r"\$\(presentation\.(\w+)\)", text)), presentations)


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

    def test_the_support_link_is_the_builds(self):
        with self.subTest("none named, none shown"):
            result = build_msi(os.path.join(self.folder, "none"), inputs=self.write_inputs(help_url=""))
            self.assertEqual(result.returncode, 0, result.stderr)
            properties = {r["Property"] for r in msi_table(result.stdout.splitlines()[-1], "Property")}
            self.assertNotIn("ARPHELPLINK", properties)
        for url in ("http://help.example", "https://help.example/a b", "https://[ProgramFilesFolder]",
                    "https://help.example/'"):
            with self.subTest(url):
                result = build_msi(os.path.join(self.folder, "out"), inputs=self.write_inputs(help_url=url))
                self.assertEqual(result.returncode, 2)
                self.assertIn("CORLITH_HELP_URL", result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.folder, "out")))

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

        # No time-stamp server is reachable here: a stand-in osslsigncode first on the PATH writes down
        # its arguments and signs with the real one, without the server.
        tools, calls = os.path.join(folder, "tools"), os.path.join(folder, "osslsigncode-calls.txt")
        os.makedirs(tools)
        with open(os.path.join(tools, "osslsigncode"), "w", encoding="utf-8") as stand_in:
            stand_in.write(f"""#!/bin/bash
printf '%s\\n' "$*" >> {shlex.quote(calls)}
args=()
while (($#)); do
  if [ "$1" = -ts ]; then shift 2; continue; fi
  args+=("$1"); shift
done
exec {shlex.quote(shutil.which("osslsigncode"))} "${{args[@]}}"
""")
        os.chmod(os.path.join(tools, "osslsigncode"), 0o755)
        stamp_server = "http://timestamp.corlith.invalid"
        result = build_msi(os.path.join(folder, "out"),
                           env={"CORLITH_SIGN_PFX": pfx, "CORLITH_SIGN_PASSWORD": password,
                                "CORLITH_SIGN_TIMESTAMP_URL": stamp_server,
                                "PATH": tools + os.pathsep + os.environ["PATH"]})
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(calls, encoding="utf-8") as f:
            signings = [line for line in f.read().splitlines() if line.startswith("sign ")]
        # The program, the client and the installer, each time-stamped by the server given.
        self.assertEqual(len(signings), 3, signings)
        for line in signings:
            self.assertIn(f" -ts {stamp_server} ", line)
        self.assertNotIn("no time stamp", result.stdout)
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
        self.assertEqual(self.products(), [(VERSION, HELP_URL)])
        # No ALERT_SERVER on the line: no value, the compiled-in server.
        self.assertEqual(self.reg_values(SETTINGS_KEY).get(SETTINGS_KEY, {}).get("AlertServer"), None)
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


class AlertServerAtInstall(unittest.TestCase):
    """One installer, two machines (Wine prefixes), each given its own server on the msiexec line. The
    installed program runs against the stand-in runtime put in place of Microsoft's loader: it starts
    on its server's page, and its bridge admits that server's pages and no other's."""

    SERVERS = {"a": "alerts-a.corlith.example", "b": "alerts-b.corlith.example:8443"}

    @classmethod
    def setUpClass(cls):
        if not MSI_PREFIX or not STANDIN_LOADER:
            raise unittest.SkipTest("CORLITH_MSI_PREFIX or CORLITH_STANDIN_LOADER is not set")
        cls.display = Display()
        cls.machines = {}
        cls.folders = {}
        for name, server in cls.SERVERS.items():
            prefix = f"{MSI_PREFIX}-{name}"
            init_prefix(prefix)
            wine = cls.machines[name] = Wine(cls.display, prefix)
            status = wine.launch("msiexec", "/i", windows_path(Scratch.msi), f"ALERT_SERVER={server}", "/qn").wait(300)
            if status != 0:
                raise AssertionError(f"msiexec ended with {status}")
            cls.folders[name] = os.path.join(prefix, "drive_c", "Program Files", "Corlith", "Tessaly Web Client")
            shutil.copy(STANDIN_LOADER, os.path.join(cls.folders[name], "WebView2Loader.dll"))

    @classmethod
    def tearDownClass(cls):
        for wine in cls.machines.values():
            wine.close()
            shutil.rmtree(wine.prefix, ignore_errors=True)
        cls.display.close()

    def reg(self, wine, *args):
        result = wine.run(["reg", *args])
        self.assertEqual(result.returncode, 0, result.stderr)

    def journal(self, folder, kind):
        try:
            with open(os.path.join(folder, "standin-journal.jsonl"), encoding="utf-8") as journal:
                entries = [json.loads(line) for line in journal if line.strip()]
        except FileNotFoundError:
            return []
        return [entry for entry in entries if entry["event"] == kind]

    def start(self, wine, folder):
        """The installed program, once its page has loaded: its launch and the bridge address."""
        os.makedirs(folder, exist_ok=True)
        for stale in glob.glob(os.path.join(folder, "standin-journal.jsonl")):
            os.remove(stale)
        program = wine.launch(INSTALL_DIR + "\\corlith-tessaly.exe")
        wait_for(lambda: self.journal(folder, "navigation_completed") or program.status() is not None, 90,
                 message="the start page to load")
        found = [BRIDGE_BASE.search(s["text"]) for s in self.journal(folder, "script") if "__ZARN__" in s["text"]]
        bases = [json.loads(match.group(1)) for match in found if match]
        return program, bases[0] if bases else None

    def page_request(self, wine, folder, request):
        """The answer the program gives a request the page makes."""
        before = len(self.journal(folder, "request"))
        control = wait_for(lambda: wine.windows(**{"class": "CorlithStandInRuntime"}), 30,
                           message="the stand-in's control window")[0]
        self.assertTrue(wine.send(control["hwnd"], PAGE_REQUEST_TAG, json.dumps(request)))
        return wait_for(lambda: self.journal(folder, "request")[before:], 30, message="the request's outcome")[0]

    def bridge_status(self, wine, folder, base, origin):
        request = {"uri": base + "/" + encode_uri_component("alert_detected"), "method": "POST",
                   "body": json.dumps({"name": "Drill"}), "headers": {"Origin": origin}}
        return self.page_request(wine, folder, request)["status"]

    def test_each_machine_watches_the_server_it_was_given(self):
        for name, server in self.SERVERS.items():
            with self.subTest(server):
                wine, folder = self.machines[name], self.folders[name]
                values = self.reg_value(wine, SETTINGS_KEY, "AlertServer")
                self.assertEqual(values, server)
                program, base = self.start(wine, folder)
                self.assertEqual([e["uri"] for e in self.journal(folder, "navigation_completed")][:1],
                                 [f"https://{server}/ha"], program.stderr())
                other = next(s for s in self.SERVERS.values() if s != server)
                self.assertEqual(self.bridge_status(wine, folder, base, f"https://{other}"), 400)
                self.assertEqual(self.bridge_status(wine, folder, base, "https://alerts.corlith.example"), 400)
                self.assertEqual(self.bridge_status(wine, folder, base, f"https://{server}"), 200)
                wait_for(lambda: "[VigiloGuard] Alert: Drill\n" in program.stdout(), 10, message="the alert line")
                # The application's own entry page frames this server's client page too.
                entry = self.page_request(wine, folder, {"uri": "http://zarn.localhost/index.html", "method": "GET"})
                self.assertEqual(entry["status"], 200, entry)
                self.assertIn(f'<iframe id="alert-frame" src="https://{server}/PinPoint/tessaly.html">', entry["body"])
                wine.end_all()

    def test_upgrades_keep_the_server_or_take_a_new_one(self):
        wine = self.machines["b"]
        status = wine.launch("msiexec", "/i", windows_path(Scratch.next_msi), "/qn").wait(300)
        self.assertEqual(status, 0)
        self.assertEqual(self.reg_value(wine, SETTINGS_KEY, "AlertServer"), self.SERVERS["b"])
        later = build_msi(os.path.join(Scratch.folder, "later"), "1.0.5", inputs=Scratch.inputs)
        self.assertEqual(later.returncode, 0, later.stderr)
        status = wine.launch("msiexec", "/i", windows_path(later.stdout.splitlines()[-1]),
                             "ALERT_SERVER=alerts-c.corlith.example", "/qn").wait(300)
        self.assertEqual(status, 0)
        self.assertEqual(self.reg_value(wine, SETTINGS_KEY, "AlertServer"), "alerts-c.corlith.example")

    def reg_value(self, wine, key, name):
        out = wine.run(["reg", "query", key, "/v", name]).stdout
        for line in out.splitlines():
            if line.strip().startswith(name + " "):
                return line.split("REG_SZ", 1)[1].strip()
        return None

    def test_policy_wins_user_places_change_nothing_bad_values_stop_the_start(self):
        wine, folder = self.machines["a"], self.folders["a"]

        # What a user can write, all pointing elsewhere: none of it is read.
        for key in (r"HKCU\SOFTWARE\Corlith\Tessaly Web Client", r"HKCU\SOFTWARE\Policies\Corlith\Tessaly Web Client"):
            self.reg(wine, "add", key, "/v", "AlertServer", "/d", "evil.example", "/f")
        wine.env["ALERT_SERVER"] = "evil.example"
        try:
            program, _ = self.start(wine, folder)
            self.assertEqual([e["uri"] for e in self.journal(folder, "navigation_completed")][:1],
                             [f"https://{self.SERVERS['a']}/ha"])
            self.assertNotIn("evil", program.stderr())
        finally:
            del wine.env["ALERT_SERVER"]
        wine.end_all()

        self.reg(wine, "add", POLICY_KEY, "/v", "AlertServer", "/d", "policy.corlith.example", "/f")
        self.start(wine, folder)
        self.assertEqual([e["uri"] for e in self.journal(folder, "navigation_completed")][:1],
                         ["https://policy.corlith.example/ha"])
        wine.end_all()

        # What a policy text box leaves: the space typed after the name, and a value of the expandable
        # string type, which names its parts through the environment.
        self.reg(wine, "add", POLICY_KEY, "/v", "AlertServer", "/t", "REG_EXPAND_SZ",
                 "/d", "%CORLITH_POLICY_SITE%.corlith.example ", "/f")
        wine.env["CORLITH_POLICY_SITE"] = "policy-north"
        try:
            program, _ = self.start(wine, folder)
            self.assertEqual([e["uri"] for e in self.journal(folder, "navigation_completed")][:1],
                             ["https://policy-north.corlith.example/ha"], program.stderr())
        finally:
            del wine.env["CORLITH_POLICY_SITE"]
        wine.end_all()

        # A bad value is never passed over for the next place: the start stops, naming it.
        cases = {
            POLICY_KEY: ("https://policy.example", "it has a scheme; give the host alone"),
            SETTINGS_KEY: ("alerts.example.org:0", "the port is not a number from 1 to 65535"),
        }
        for key, (value, reason) in cases.items():
            with self.subTest(key):
                if key == SETTINGS_KEY:
                    self.reg(wine, "delete", POLICY_KEY, "/v", "AlertServer", "/f")
                self.reg(wine, "add", key, "/v", "AlertServer", "/d", value, "/f")
                for stale in glob.glob(os.path.join(folder, "standin-journal.jsonl")):
                    os.remove(stale)
                program = wine.launch(INSTALL_DIR + "\\corlith-tessaly.exe")
                line = f'corlith-tessaly: {key}\\AlertServer: not an alert server host[:port]: "{value}": {reason}'
                # No console at logon: a message box says it, with the same line.
                title = "Corlith Tessaly Web Client"
                box = wait_for(lambda: wine.windows(title=title, visible=True), 60, message="the message box")[0]
                texts = [c["text"] for c in wine.children(box["hwnd"]) if c["class"] == "Static"]
                self.assertTrue(any(line in text for text in texts), texts)
                window = wait_for(lambda: wine.x_window(title), 30, message="the box's X window")
                wine.xdotool("windowactivate", "--sync", window)
                wait_for(lambda: wine.windows(title=title, foreground=True), 30, message="the box to take the focus")
                wine.xdotool("key", "Return")
                # A fatal start-up failure: the supervisor passes the status on and starts no second client.
                self.assertEqual(program.wait(60), 1)
                self.assertEqual(self.journal(folder, "navigation_completed"), [])
                self.assertIn(line + "\n", program.stderr())
                wine.end_all()


if __name__ == "__main__":
    unittest.main()

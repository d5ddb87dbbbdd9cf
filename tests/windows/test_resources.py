"""The program's resources and PE header as Windows reads them from the built executable: the icon
group, the version block, the manifest, the GUI subsystem and the main thread's stack."""

import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_harness import CLIENT_PROGRAM, PROGRAM, WineCase, windows_path  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EN_US = 0x0409
PNG_SIGNATURE = "89504e470d0a1a0a"
ICON_SIZES = [32, 16, 24, 48, 64, 256]
VERSION_STRINGS = [
    ("CompanyName", "Corlith Client Team"),
    ("FileDescription", "Corlith Tessaly Web Client"),
    ("FileVersion", "1.0.3"),
    ("LegalCopyright", "Copyright (C) 2026 Corlith Client Team"),
    ("ProductName", "Corlith Tessaly Web Client"),
    ("ProductVersion", "1.0.3"),
]
# Windows' own libraries: nothing of MinGW's runtime needs to travel with the program.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll", "comctl32.dll",
               "msvcrt.dll", "advapi32.dll", "shlwapi.dll", "crypt32.dll",
               "wininet.dll", "iphlpapi.dll", "wtsapi32.dll", "bcrypt.dll"}
# The WebView2 loader, shipped beside the program, and the only two functions taken from it.
LOADER_DLL = "WebView2Loader.dll"
LOADER_FUNCTIONS = ["CreateCoreWebView2EnvironmentWithOptions", "GetAvailableCoreWebView2BrowserVersionString"]
COMMON_CONTROLS = ('<assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'
                   ' processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>')


def png_header(hex_head):
    """Width, height, bit depth and colour type from the first 32 bytes of a PNG."""
    data = bytes.fromhex(hex_head)
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


class Resources(WineCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.records = cls.wine.probe("resources", windows_path(PROGRAM))
        except BaseException:
            cls.tearDownClass()
            raise

    def of_kind(self, kind):
        return [r for r in self.records if r["kind"] == kind]

    def test_icon_group(self):
        groups = self.of_kind("icon_groups")[0]
        self.assertEqual(groups["names"], [32512])
        self.assertEqual(groups["languages"], [EN_US])
        icons = self.of_kind("icon")
        self.assertEqual([icon["width"] or 256 for icon in icons], ICON_SIZES)
        for icon, size in zip(icons, ICON_SIZES):
            with self.subTest(size=size):
                self.assertTrue(icon["image_head"].startswith(PNG_SIGNATURE))
                # RGBA, 8 bits a channel.
                self.assertEqual(png_header(icon["image_head"]), (size, size, 8, 6))
                self.assertEqual(icon["bytes"], icon["image_size"])
                self.assertEqual((icon["planes"], icon["bit_count"]), (1, 32))
                path = os.path.join(SOURCE_DIR, "native", "icons", f"{size}x{size}.png")
                self.assertEqual(icon["image_size"], os.path.getsize(path))

    def test_version_block(self):
        versions = self.of_kind("versions")[0]
        self.assertEqual(versions["names"], [1])
        self.assertEqual(versions["languages"], [0])
        fixed = self.of_kind("fixed")[0]
        self.assertEqual(fixed["signature"], 0xFEEF04BD)
        self.assertEqual(fixed["file_version"], [1, 0, 3, 0])
        self.assertEqual(fixed["product_version"], [1, 0, 3, 0])
        self.assertEqual((fixed["flags"], fixed["os"], fixed["type"]), (0, 0x40004, 1))
        strings = self.of_kind("string")
        self.assertEqual({s["table"] for s in strings}, {"000004b0"})
        # Exactly these keys, nothing else (no file or internal names).
        self.assertEqual([(s["key"], s["value"]) for s in strings], VERSION_STRINGS)
        # Language 0x0000, code page 0x04b0, little-endian.
        self.assertEqual([(v["key"], v["value"]) for v in self.of_kind("var")], [("Translation", "0000b004")])

    def test_manifest_declares_common_controls_only(self):
        self.assertEqual(self.of_kind("manifests")[0]["names"], [1])
        text = " ".join(self.of_kind("manifest")[0]["text"].split())
        self.assertIn(COMMON_CONTROLS, text)
        self.assertEqual(text.count("<dependency>"), 1)
        for absent in ("dpiAware", "dpiAwareness", "requestedExecutionLevel", "compatibility", "trustInfo"):
            self.assertNotIn(absent, text)

    def test_pe_header(self):
        pe = self.of_kind("pe")[0]
        self.assertEqual(pe["machine"], 0x8664)
        self.assertEqual(pe["subsystem"], 2)  # the Windows GUI subsystem: no console
        self.assertEqual(pe["stack_reserve"], 2 * 1024 * 1024)


    def imports(self, program):
        objdump = shutil.which("x86_64-w64-mingw32-objdump")
        if not objdump:
            self.skipTest("no MinGW objdump")
        headers = subprocess.run([objdump, "-p", program], capture_output=True, text=True, check=True).stdout
        # Each imported DLL's block: its name, a column header, then one line per imported function.
        blocks = re.findall(r"DLL Name: (\S+)\n\s*vma:[^\n]*\n((?:\s+[0-9a-f]+\s+\d+\s+\S+\n)*)", headers)
        return {name: re.findall(r"\s+[0-9a-f]+\s+\d+\s+(\S+)", functions) for name, functions in blocks}

    def test_imports_only_system_libraries_and_the_loader(self):
        dlls = {name.lower() for name in self.imports(CLIENT_PROGRAM)}
        self.assertTrue(dlls)
        self.assertLessEqual(dlls - {LOADER_DLL.lower()}, SYSTEM_DLLS)
        # The supervisor in front of the client loads no browser.
        self.assertLessEqual({name.lower() for name in self.imports(PROGRAM)}, SYSTEM_DLLS)

    def test_loader_imported_at_load_time_and_shipped_beside(self):
        self.assertEqual(sorted(self.imports(CLIENT_PROGRAM).get(LOADER_DLL, [])), LOADER_FUNCTIONS)
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(CLIENT_PROGRAM), LOADER_DLL)))


if __name__ == "__main__":
    unittest.main()

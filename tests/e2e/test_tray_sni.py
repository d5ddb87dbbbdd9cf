"""The tray icon where panels speak StatusNotifierItem, and where no notification area exists at all.
Runs on a private session bus (dbus-run-session); a watcher of our own (sni_watcher.py) plays the
panel: it sees the item register, reads its properties and its menu over com.canonical.dbusmenu, and
clicks as a panel does."""

import configparser
import hashlib
import json
import os
import queue
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import wait_for  # noqa: E402
from test_lifecycle import main_windows, tray_icons  # noqa: E402

PRODUCT_NAME = "Corlith Tessaly Web Client"
IDENTIFIER = "org.corlith.vigilo"
# Debian's own interpreter: python3-gi belongs to it, whatever python3 comes first on the PATH.
SYSTEM_PYTHON = "/usr/bin/python3"
WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_watcher.py")
NO_TRAY_LINE = ("no notification area (neither a StatusNotifierItem host nor an XEmbed tray) shows the tray "
                "icon: closing the window minimizes it instead of hiding it")


def png_rgba(path):
    """The pixels of an 8-bit RGBA, non-interlaced PNG, rows top to bottom."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            assert (depth, colour, interlace) == (8, 6, 0), "not 8-bit RGBA, non-interlaced"
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, up_left = prev[i], prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else up_left)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return b"".join(rows)


def expected_pixmap_digest():
    """The protocol's pixmap of the window icon: ARGB32 in network byte order."""
    rgba = png_rgba(os.path.join(harness.SOURCE_DIR, "native", "icons", "32x32.png"))
    argb = b"".join(bytes((rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2])) for i in range(0, len(rgba), 4))
    return hashlib.sha256(argb).hexdigest()


class Watcher:
    def __init__(self, display):
        self.process = subprocess.Popen([SYSTEM_PYTHON, WATCHER], env=display.env(), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.events, self.answers = queue.Queue(), queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_event("ready")

    def _read(self):
        for line in self.process.stdout:
            message = json.loads(line)
            (self.events if {"ready", "registered", "signal"} & message.keys() else self.answers).put(message)

    def wait_event(self, key, timeout=20):
        try:
            while True:
                message = self.events.get(timeout=timeout)
                if key in message:
                    return message
        except queue.Empty:
            raise AssertionError(f"the watcher saw no {key!r} event") from None

    def ask(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        answer = self.answers.get(timeout=20)
        if "error" in answer:
            raise AssertionError(f"{command}: {answer['error']}")
        return answer

    def stop(self):
        harness.terminate(self.process)
        self.process.stdin.close()
        self.process.stdout.close()


class TrayCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise unittest.SkipTest("needs a private session bus: run under dbus-run-session")
        cls.display = harness.Display()
        cls.addClassCleanup(cls.display.stop)
        cls.display.start()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corlith-sni-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.home])

    def start_program(self):
        program = harness.Program(self.display, home=self.home).start()
        self.addCleanup(program.stop)
        window = wait_for(lambda: (main_windows(self.display) or [None])[0], 30, message="the main window")
        wait_for(lambda: self.display.is_viewable(window), 15, message="the window shown")
        return program, window

    def start_watcher(self):
        watcher = Watcher(self.display)
        self.addCleanup(watcher.stop)
        return watcher

    def close(self, window):
        self.display.close(window)
        wait_for(lambda: not self.display.is_viewable(window), 10, message="the window closed")

    def in_front(self, window):
        return self.display.is_viewable(window) and self.display.active_window() == window


class StatusNotifierTest(TrayCase):
    def test_item_properties_menu_activation_and_quit(self):
        watcher = self.start_watcher()
        program, window = self.start_program()
        registered = watcher.wait_event("registered")
        self.assertTrue(registered["registered"].startswith("org.kde.StatusNotifierItem-"), registered)

        props = watcher.ask(cmd="properties")["properties"]
        self.assertEqual(props["Id"], IDENTIFIER)
        self.assertEqual(props["Title"], PRODUCT_NAME)
        self.assertEqual(props["ToolTip"][2:], [PRODUCT_NAME, ""])
        self.assertEqual(props["Status"], "Active")
        self.assertFalse(props["ItemIsMenu"])
        self.assertEqual(props["IconPixmap"], [[32, 32, 4096, expected_pixmap_digest()]])
        menu = watcher.ask(cmd="menu")["menu"]
        self.assertEqual([(m["label"], m["enabled"], m["visible"]) for m in menu],
                         [("Open", True, True), ("Quit", True, True)])

        # The desktop entry names the window's class, so desktops match the two.
        entry = configparser.ConfigParser(interpolation=None)
        entry.read(os.path.join(harness.SOURCE_DIR, "packaging", IDENTIFIER + ".desktop"))
        wm_class = self.display.run(["xprop", "-id", str(window), "WM_CLASS"])
        self.assertIn(f'"{entry["Desktop Entry"]["StartupWMClass"]}"', wm_class)

        # A panel shows the icon, so closing hides the window; activating the item brings it back.
        self.close(window)
        self.assertNotEqual(self.display.wm_state(window), "Iconic")
        watcher.ask(cmd="call", method="Activate", args=[10, 10])
        wait_for(lambda: self.in_front(window), 10, message="the window in front after activation")

        self.close(window)
        watcher.ask(cmd="click", id=menu[0]["id"])
        wait_for(lambda: self.in_front(window), 10, message="the window in front after Open")

        # The menu asked of the item itself, and the middle button, leave the window alone.
        self.close(window)
        watcher.ask(cmd="call", method="SecondaryActivate", args=[10, 10])
        watcher.ask(cmd="call", method="ContextMenu", args=[10, 10])
        self.display.run(["xdotool", "key", "Escape"])
        self.assertFalse(self.display.is_viewable(window))

        watcher.ask(cmd="click", id=menu[1]["id"])
        self.assertEqual(program.process.wait(15), 0)
        self.assertEqual(program.output(), [])

    def test_icon_moves_to_the_xembed_tray_when_the_watcher_goes(self):
        self.display.start_tray()
        try:
            watcher = self.start_watcher()
            program, _ = self.start_program()
            watcher.wait_event("registered")
            # One icon at a time: none in the XEmbed tray while the watcher holds the item.
            self.assertEqual(tray_icons(self.display), [])
            watcher.stop()
            wait_for(lambda: tray_icons(self.display), 15, message="the icon in the XEmbed tray")
            self.assertTrue(program.alive())
            self.assertNotIn("no notification area", program.stderr())
        finally:
            harness.terminate(self.display.tray)


class NoTrayTest(TrayCase):
    def test_without_any_tray_closing_minimizes(self):
        # A bus, but neither a watcher on it nor an XEmbed tray.
        program, window = self.start_program()
        wait_for(lambda: NO_TRAY_LINE in program.stderr(), 15, message="the notice on standard error")
        self.assertEqual(program.stderr().count(NO_TRAY_LINE), 1)
        self.display.close(window)
        wait_for(lambda: self.display.wm_state(window) == "Iconic", 10, message="the window minimized")
        self.assertTrue(program.alive())
        self.display.activate(window)
        wait_for(lambda: self.display.is_viewable(window), 10, message="the window restored")


if __name__ == "__main__":
    unittest.main()

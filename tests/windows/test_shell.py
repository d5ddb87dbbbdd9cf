"""The Win32 window shell and the application core under Wine, through a test program that hosts a
plain child window where the browser would be: the main window, closing to the notification area, the
tray icon with its tooltip and two-item menu, the single-instance handoff, and the alert command
pinning the window on top. Clicks and keys are xdotool's; state is read with winprobe and xprop."""

import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
from harness import window_pixels  # noqa: E402
from wine_harness import (CLIENT_PROGRAM, EVENT_LOG_TRACE, HANDOFF_TAG, IDENTIFIER, PREFIX,  # noqa: E402
                          PRODUCT_NAME, SHELL_TEST_PROGRAM, WINDOW_TITLE, Display, Wine, WineCase,
                          event_log_records, wait_for, windows_path)

ALERT_SERVER_NAME = os.environ.get("CORLITH_ALERT_SERVER", "alerts.corlith.example")
ALERT_ORIGIN = "https://" + ALERT_SERVER_NAME
PAGE_REQUEST_TAG = 0x5047  # the plain host's stand-in for a page's command-bridge request
CONNECTION_TAG = 0x434E  # the plain host's stand-in for the recovery reporting the page's connection
NOT_CONNECTED_LINE = "Not connected \u2014 retrying"
NO_BROWSER_LINE = "Browser runtime not working \u2014 retrying"
EVENT_SOURCE = "Corlith Tessaly"
WS_OVERLAPPEDWINDOW = 0x00CF0000
WS_EX_TOOLWINDOW, WS_EX_TRANSPARENT, WS_EX_NOACTIVATE = 0x80, 0x20, 0x08000000
DPI_AWARENESS_PER_MONITOR_AWARE = 2
WM_COPYDATA = 0x004A
WM_WTSSESSION_CHANGE = 0x02B1
WTS_CONSOLE_CONNECT, WTS_CONSOLE_DISCONNECT, WTS_REMOTE_CONNECT, WTS_REMOTE_DISCONNECT = 0x1, 0x2, 0x3, 0x4
WTS_SESSION_LOCK, WTS_SESSION_UNLOCK = 0x7, 0x8
FLASHW_ALL, FLASHW_TIMERNOFG = 0x3, 0xC


class Shell(WineCase):
    def setUp(self):
        # Wine records the program's Event Log calls on its standard error.
        self.program = self.wine.launch(SHELL_TEST_PROGRAM, env={"WINEDEBUG": EVENT_LOG_TRACE})
        self.main = wait_for(lambda: self.main_window(visible=True), 60, message="the main window")
        wait_for(self.find_tray_icon, 30, message="the tray icon")
        # Wine's tray window opens where the main window does: move it clear, so a click on the icon
        # never lands on the window.
        self.wine.xdotool("windowmove", "--sync", self.wine.x_window("Wine System Tray"), 1300, 1100)
        self.tray_icon = wait_for(lambda: (icon := self.find_tray_icon()) and icon["rect"][1] >= 1100 and icon,
                                  30, message="the tray icon to move")

    def main_window(self, **match):
        found = self.wine.windows(**{"class": "ZarnWindow", "title": WINDOW_TITLE}, **match)
        return found[0] if found else None

    def find_tray_icon(self):
        return self.wine.tray_icon()

    def events(self):
        return event_log_records(self.program.stderr())

    def event_text(self, record):
        """The record as Event Viewer shows it: its message in the client's message table (the file the
        installer registers for the source), its inserts filled in."""
        shown, = self.wine.probe("event", windows_path(CLIENT_PROGRAM), record["id"], *record["strings"])
        return shown["text"].rstrip("\r\n")

    def wait_for_tray_tooltip(self, expected):
        """Waits until the tray icon's tooltip texts are exactly [expected]; fails showing the last ones read."""
        texts = None

        def read():
            nonlocal texts
            texts = [text for tooltip in self.wine.probe("tooltips") for text in tooltip["texts"]
                     if text.startswith(PRODUCT_NAME)]
            return texts == [expected]

        try:
            wait_for(read, 30, message=f"the tray tooltip {expected!r}")
        except AssertionError:
            self.assertEqual(texts, [expected])
            raise

    def click_tray_icon(self, button):
        left, top, right, bottom = self.tray_icon["rect"]
        self.wine.xdotool("mousemove", (left + right) // 2, (top + bottom) // 2, "click", button)

    def open_menu(self):
        self.click_tray_icon(3)
        return wait_for(lambda: self.wine.probe("menus"), 30, message="the tray menu")[0]

    def choose(self, menu, position):
        """Clicks the item at position (0 for the first) of a menu of two equal items."""
        left, top, right, bottom = menu["rect"]
        item_height = (bottom - top) / 2
        self.wine.xdotool("mousemove", (left + right) // 2, int(top + item_height * (position + 0.5)), "click", 1)

    def close_main_window(self):
        """Alt+F4 on the focused main window, as a user closes it."""
        window = self.wine.x_window(WINDOW_TITLE)
        self.wine.xdotool("windowactivate", "--sync", window)
        wait_for(lambda: self.main_window(foreground=True), 30, message="the window to take the focus")
        self.wine.xdotool("key", "alt+F4")
        wait_for(lambda: self.main_window(visible=False), 30, message="the window to hide")

    def test_main_window_and_tray_icon(self):
        self.assertEqual(self.main["client"], [1200, 1000])
        # Drawn sharp at any scale: the window follows its monitor's DPI instead of being stretched.
        self.assertEqual(self.main["dpi_awareness"], DPI_AWARENESS_PER_MONITOR_AWARE)
        self.assertEqual(self.main["style"] & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW)
        self.assertFalse(self.main["topmost"])
        # The plain child window fills the client area, as the browser's container would.
        children = self.wine.children(self.main["hwnd"])
        self.assertEqual([c["class"] for c in children], ["ZarnPlainBrowser"])
        # The window shows the default window icon (32 x 32) in its title bar.
        icon = subprocess.run(["xprop", "-id", self.wine.x_window(WINDOW_TITLE), "_NET_WM_ICON"],
                              env=self.wine.env, capture_output=True, text=True).stdout
        self.assertIn("Icon (32 x 32)", icon)
        # The single-instance message window: hidden, no taskbar button, never activated.
        messages = self.wine.windows(**{"class": f"{IDENTIFIER}-sic", "title": f"{IDENTIFIER}-siw"})
        self.assertEqual(len(messages), 1)
        self.assertFalse(messages[0]["visible"])
        self.assertEqual(messages[0]["ex_style"] & (WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE),
                         WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE)
        tooltips = [t for t in self.wine.probe("tooltips") if PRODUCT_NAME in t["texts"]]
        self.assertEqual(len(tooltips), 1)

    def test_tray_tooltip_follows_the_connection(self):
        page = [c for c in self.wine.children(self.main["hwnd"]) if c["class"] == "ZarnPlainBrowser"][0]
        self.wait_for_tray_tooltip(PRODUCT_NAME)
        # The server not answering, the browser's runtime not starting, then each the other way round.
        for state, tooltip in (("retrying", PRODUCT_NAME + "\n" + NOT_CONNECTED_LINE),
                               ("no_browser", PRODUCT_NAME + "\n" + NO_BROWSER_LINE),
                               ("retrying", PRODUCT_NAME + "\n" + NOT_CONNECTED_LINE),
                               ("connected", PRODUCT_NAME),
                               ("no_browser", PRODUCT_NAME + "\n" + NO_BROWSER_LINE),
                               ("connected", PRODUCT_NAME)):
            with self.subTest(state=state):
                self.assertTrue(self.wine.send(page["hwnd"], CONNECTION_TAG, state))
                self.wait_for_tray_tooltip(tooltip)

    def test_a_browser_that_cannot_start_is_named_in_the_one_balloon(self):
        """An outage of the browser's own (its runtime cannot start) keeps the outage's timing, and its
        balloon at 60 s names the runtime and tells that the alert server is not at fault, naming no
        server."""
        page = [c for c in self.wine.children(self.main["hwnd"]) if c["class"] == "ZarnPlainBrowser"][0]
        self.assertTrue(self.wine.send(page["hwnd"], CONNECTION_TAG, "no_browser"))
        start = time.monotonic()
        body = ("The embedded browser (WebView2 Runtime) cannot start, so alerts cannot reach this computer.\n"
                "The alert server is not at fault. The client keeps retrying by itself.\n"
                "If this lasts, please tell your IT department.")
        balloons = wait_for(lambda: [line for line in self.program.stderr().splitlines()
                                     if line.startswith("balloon: ")], 75, interval=0.5, message="the balloon")
        self.assertGreater(time.monotonic() - start, 59, "a balloon before 60 s")
        self.assertEqual(len(balloons), 1, balloons)
        # The title and the body as the program hands them to the notification area.
        self.assertIn("balloon: Corlith Tessaly cannot start its browser | " + body + "\n", self.program.stderr())
        # Wine draws the balloon's title itself; the tooltip's text is the body.
        shown = wait_for(lambda: [text for t in self.wine.probe("tooltips") for text in t["texts"]
                                  if "WebView2 Runtime" in text], 10, message="the balloon on screen")
        self.assertTrue(all("The alert server is not at fault." in text and ALERT_SERVER_NAME not in text
                            for text in shown), shown)
        # The Event Log heard the outage at 30 s, with the browser's reason.
        record, = self.events()
        self.assertEqual(record["id"], 1002)
        self.assertTrue(record["strings"][0].startswith("The embedded browser could not be started"), record)
        self.assertTrue(record["strings"][0].endswith("The alert server is not at fault."), record)

        self.assertTrue(self.wine.send(page["hwnd"], CONNECTION_TAG, "connected"))
        wait_for(lambda: not [text for t in self.wine.probe("tooltips") for text in t["texts"]
                              if "WebView2 Runtime" in text], 10, message="the balloon withdrawn")

    def test_a_long_outage_changes_the_icon_and_shows_one_balloon(self):
        """After 30 s without a connection the icon changes, at 60 s a balloon says so; both go when the
        page is back."""
        page = [c for c in self.wine.children(self.main["hwnd"]) if c["class"] == "ZarnPlainBrowser"][0]
        tray = int(self.wine.x_window("Wine System Tray"))

        def balloons():
            return [t for t in self.wine.probe("tooltips") if any("Alerts cannot reach this computer" in text
                                                                  for text in t["texts"])]

        def settled():
            # The tray was just moved: read it once it has been drawn in full and no longer changes.
            first = window_pixels(self.wine.display.name, tray)
            time.sleep(1)
            return first if first == window_pixels(self.wine.display.name, tray) else None

        normal = wait_for(settled, 20, message="the tray drawn")
        self.assertTrue(self.wine.send(page["hwnd"], CONNECTION_TAG, "retrying"))
        start = time.monotonic()
        not_watching = wait_for(lambda: (lambda p: p if p != normal else None)(window_pixels(self.wine.display.name, tray)),
                                45, interval=0.5, message="the not-watching icon")
        self.assertGreater(time.monotonic() - start, 29, "the icon changed before 30 s without connection")
        # The Event Log hears it at the same 30 s, with the reason.
        record, = wait_for(self.events, 5, message="the not-watching event")
        reason = "The server refused the connection. It may be starting or restarting."
        self.assertEqual(record, {"source": EVENT_SOURCE, "type": "warning", "id": 1002,
                                  "strings": [reason, ALERT_SERVER_NAME]})
        self.assertEqual(self.event_text(record),
                         f"Not watching for alerts from {ALERT_SERVER_NAME} for 30 s: {reason}")
        self.assertEqual(balloons(), [], "a balloon before 60 s")
        shown = wait_for(balloons, 45, interval=0.5, message="the balloon")
        self.assertGreater(time.monotonic() - start, 59)
        self.assertEqual(len(shown), 1)
        self.assertTrue(any(ALERT_SERVER_NAME in text for text in shown[0]["texts"]), shown)

        self.assertTrue(self.wine.send(page["hwnd"], CONNECTION_TAG, "connected"))
        _, record = wait_for(lambda: (lambda e: e if len(e) == 2 else None)(self.events()), 10,
                             message="the watching-again event")
        self.assertEqual((record["source"], record["type"], record["id"]), (EVENT_SOURCE, "information", 1003))
        self.assertRegex(self.event_text(record),
                         rf"^Watching for alerts from {ALERT_SERVER_NAME} again, after 1 min \d+ s not watching$")
        wait_for(lambda: not balloons(), 10, message="the balloon withdrawn")
        # The balloon covered part of the tray while it was up: the icon is read once it has gone. Wine's
        # own tray draws a changed icon over what it showed before, so the pixels after the outage are
        # not those from before it; what is read here is that the image changed back.
        wait_for(lambda: window_pixels(self.wine.display.name, tray) != not_watching, 2, interval=0.1,
                 message="the icon to change back")

    def test_close_hides_and_the_menu_brings_it_back(self):
        self.close_main_window()
        self.assertIsNone(self.program.status())
        self.assertTrue(self.find_tray_icon())
        # A copy started elevated still hears a restarted Explorer: the tray's window lets the registered
        # "TaskbarCreated" message in from lower integrity levels (what Windows is told; Wine has none).
        self.assertRegex(self.program.stderr(), r"message filter: ZarnTrayWindow lets 0xC[0-9A-F]{3} in\n")

        with self.subTest("the right button opens the menu and changes nothing else"):
            menu = self.open_menu()
            self.assertTrue(self.main_window(visible=False))
        with self.subTest("Open shows the window"):
            self.choose(menu, 0)
            wait_for(lambda: self.main_window(visible=True), 30, message="the window to show")

        with self.subTest("Quit ends the program with 0 and takes the icon away"):
            self.choose(self.open_menu(), 1)
            self.assertEqual(self.program.wait(30), 0)
            self.assertIsNone(self.find_tray_icon())
            self.assertEqual(self.program.stdout(), "")

    def test_left_press_shows_and_release_opens_the_menu(self):
        self.close_main_window()
        self.click_tray_icon(1)
        wait_for(lambda: self.main_window(visible=True), 30, message="the window to show")
        menu = wait_for(lambda: self.wine.probe("menus"), 30, message="the tray menu")[0]
        self.choose(menu, 1)
        self.assertEqual(self.program.wait(30), 0)

    def test_second_launch_restores_a_minimized_window(self):
        self.wine.xdotool("windowminimize", "--sync", self.wine.x_window(WINDOW_TITLE))
        wait_for(lambda: self.main_window(iconic=True), 30, message="the window to minimize")

        with self.subTest("a message with another tag has no effect"):
            message_window = self.wine.windows(**{"class": f"{IDENTIFIER}-sic"})[0]
            self.assertTrue(self.wine.send(message_window["hwnd"], HANDOFF_TAG + 1, "C:\\|x.exe"))
            time.sleep(1)
            self.assertTrue(self.main_window(iconic=True))

        second = self.wine.launch(SHELL_TEST_PROGRAM, "extra", "arguments")
        self.assertEqual(second.wait(60), 0)
        restored = wait_for(lambda: self.main_window(iconic=False, visible=True), 30,
                            message="the window to be restored")
        self.assertEqual(restored["hwnd"], self.main["hwnd"])
        # No second copy: one message window, one tray icon.
        self.assertEqual(len(self.wine.windows(**{"class": f"{IDENTIFIER}-sic"})), 1)
        # A copy started elevated would hear a launch at the user's own level too: its message window
        # lets the handoff message in from lower integrity levels (what Windows is told; Wine has none).
        self.assertIn(f"message filter: {IDENTIFIER}-sic lets 0x{WM_COPYDATA:04X} in\n", self.program.stderr())

    def test_a_launch_refused_the_lock_of_an_elevated_copy_hands_over(self):
        """A copy running elevated holds a lock a launch at the user's level may not open (access
        denied): that launch still hands over and ends with 0."""
        self.wine.xdotool("windowminimize", "--sync", self.wine.x_window(WINDOW_TITLE))
        wait_for(lambda: self.main_window(iconic=True), 30, message="the window to minimize")
        second = self.wine.launch(SHELL_TEST_PROGRAM, "from", "below", env={"CORLITH_TEST_LOCK_DENIED": "1"})
        self.assertEqual(second.wait(60), 0, second.stderr())
        wait_for(lambda: self.main_window(iconic=False, visible=True), 30, message="the window to be restored")
        self.assertEqual(len(self.wine.windows(**{"class": f"{IDENTIFIER}-sic"})), 1)

    def test_alert_pins_the_window_on_top_for_five_seconds(self):
        page = [c for c in self.wine.children(self.main["hwnd"]) if c["class"] == "ZarnPlainBrowser"][0]

        with self.subTest("a page of another origin is refused"):
            self.wine.send(page["hwnd"], PAGE_REQUEST_TAG, 'https://elsewhere.example\n{"name":"Forged"}')
            wait_for(lambda: "answered" in self.program.stderr(), 30, message="the bridge's answer")
            self.assertFalse(self.main_window()["topmost"])
            self.assertEqual(self.program.stdout(), "")
            self.assertEqual(self.events(), [])

        self.wine.send(page["hwnd"], PAGE_REQUEST_TAG, ALERT_ORIGIN + '\n' + json.dumps({"name": "Fire drill"}))
        pinned = time.monotonic()
        wait_for(lambda: self.main_window(topmost=True), 10, message="the window to be pinned on top")
        wait_for(lambda: "[VigiloGuard] Alert: Fire drill\n" in self.program.stdout(), 10,
                 message="the alert line")
        wait_for(lambda: self.main_window(topmost=False), 15, message="the pin to be released")
        self.assertGreater(time.monotonic() - pinned, 4)
        self.assertEqual(self.program.stdout(), "[VigiloGuard] Alert: Fire drill\n")
        # One event in the Application log, for the alert the origin check let in.
        record, = self.events()
        self.assertEqual(record, {"source": EVENT_SOURCE, "type": "information", "id": 1001,
                                  "strings": ["Fire drill", ALERT_SERVER_NAME]})
        self.assertEqual(self.event_text(record), f"Alert received from {ALERT_SERVER_NAME}: Fire drill")

    def page(self):
        return [c for c in self.wine.children(self.main["hwnd"]) if c["class"] == "ZarnPlainBrowser"][0]

    def alert(self, name):
        count = self.program.stdout().count(f"[VigiloGuard] Alert: {name}\n")
        self.wine.send(self.page()["hwnd"], PAGE_REQUEST_TAG, ALERT_ORIGIN + "\n" + json.dumps({"name": name}))
        wait_for(lambda: self.program.stdout().count(f"[VigiloGuard] Alert: {name}\n") == count + 1, 10,
                 message="the alert line")

    def balloons(self):
        return [line for line in self.program.stderr().splitlines() if line.startswith("balloon: ")]

    def flashes(self):
        return [line for line in self.program.stderr().splitlines() if line.startswith("flash: ")]

    def session_change(self, event):
        """Windows's word to the window registered for this session's changes."""
        registered = wait_for(lambda: [line for line in self.program.stderr().splitlines()
                                       if line.startswith("session changes: ")], 10, message="the registration")
        # NOTIFY_FOR_THIS_SESSION: only this session's changes.
        self.assertEqual(registered, ["session changes: ZarnPresenceWindow registered (0x0)"])
        window, = self.wine.windows(**{"class": "ZarnPresenceWindow"})
        self.assertEqual(self.wine.probe("message", window["hwnd"], WM_WTSSESSION_CHANGE, event, 1),
                         [{"answered": True}])

    def released(self):
        wait_for(lambda: self.main_window(topmost=False), 15, message="the pin to be released")

    def test_each_alert_shows_a_balloon_that_names_it_once(self):
        self.alert("Fire drill")
        self.assertEqual(self.balloons(), ["balloon: New alert | Fire drill"])
        # Wine draws the balloon's title itself; the tooltip's text is the body.
        wait_for(lambda: [t for t in self.wine.probe("tooltips") if "Fire drill" in t["texts"]], 10,
                 message="the balloon on screen")
        # Announced again (the page monitor does every 120 s and after a reload): escalated and logged
        # again, but no second balloon.
        self.alert("Fire drill")
        self.alert("Gas leak, Lab 2")
        self.assertEqual(self.balloons(), ["balloon: New alert | Fire drill", "balloon: New alert | Gas leak, Lab 2"])

    def test_an_alert_while_away_is_in_front_and_flashing_on_the_return(self):
        """Wine never tells a window of the session's changes: the test sends WM_WTSSESSION_CHANGE to the
        window the program registered, as Windows would."""
        for away, back in ((WTS_SESSION_LOCK, WTS_SESSION_UNLOCK), (WTS_REMOTE_DISCONNECT, WTS_REMOTE_CONNECT),
                           (WTS_CONSOLE_DISCONNECT, WTS_CONSOLE_CONNECT)):
            with self.subTest(f"away with 0x{away:X}, back with 0x{back:X}: nothing came, nothing comes forward"):
                flashed = len(self.flashes())
                self.session_change(away)
                self.session_change(back)
                self.assertTrue(self.main_window(topmost=False))
                self.assertEqual(len(self.flashes()), flashed)
            with self.subTest(f"away with 0x{away:X}, an alert, back with 0x{back:X}"):
                self.session_change(away)
                self.alert(f"Lockdown 0x{away:X}")
                self.released()
                self.session_change(back)
                self.assertTrue(self.main_window(topmost=True, visible=True))
                # Until the window is in the foreground, which Windows may refuse after an unlock.
                self.assertEqual(self.flashes()[flashed:], [f"flash: ZarnWindow 0x{FLASHW_ALL | FLASHW_TIMERNOFG:X}"])
                back_at = time.monotonic()
                self.released()
                self.assertGreater(time.monotonic() - back_at, 4)
                # Seen: the next return brings nothing.
                self.session_change(away)
                self.session_change(back)
                self.assertTrue(self.main_window(topmost=False))
                self.assertEqual(len(self.flashes()), flashed + 1)


STANDIN_VIRTUAL_DESKTOPS = os.environ.get("CORLITH_STANDIN_VIRTUAL_DESKTOPS", "")
VIRTUAL_DESKTOP_MANAGER = "{AA509086-5CA9-4C25-8F95-589D3C07B48A}"  # CLSID_VirtualDesktopManager
USERS_DESKTOP = "{6F3A1C2E-0B1D-4C55-9E21-3D7A5B9C0D11}"
OTHER_DESKTOP = "{A2C4E6F8-1B3D-4F5A-8C7E-9D0B1A2C3E22}"


class VirtualDesktops(WineCase):
    """Windows 10 virtual desktops, through a stand-in for the system's desktop manager registered in
    the prefix (tests/windows/virtual_desktops): the user works on one desktop while the window is on
    another. An alert brings the window to the user's desktop and never changes which desktop the user
    is on; a desktop manager that fails leaves the window where it is, still brought forward."""

    main_window = Shell.main_window

    def setUp(self):
        if not STANDIN_VIRTUAL_DESKTOPS:
            self.skipTest("the stand-in desktop manager is not built")
        self.state = os.path.join(self.wine.scratch, "desktops.txt")
        self.write_state()
        # Registered only while the test runs, so the other tests meet the prefix's own desktop manager
        # (Wine 8 has none). Wine looks classes up under HKLM only, never the user's own.
        clsid = rf"HKLM\Software\Classes\CLSID\{VIRTUAL_DESKTOP_MANAGER}"
        self.addCleanup(self.wine.run, ["reg", "delete", clsid, "/f"])
        for args in (["/ve", "/d", windows_path(STANDIN_VIRTUAL_DESKTOPS)], ["/v", "ThreadingModel", "/d", "Both"]):
            self.assertEqual(self.wine.run(["reg", "add", clsid + r"\InprocServer32", *args, "/f"]).returncode, 0)
        self.program = self.wine.launch(SHELL_TEST_PROGRAM,
                                        env={"CORLITH_TEST_VIRTUAL_DESKTOPS": windows_path(self.state)})
        self.main = wait_for(lambda: self.main_window(visible=True), 60, message="the main window")
        self.page = [c for c in self.wine.children(self.main["hwnd"]) if c["class"] == "ZarnPlainBrowser"][0]

    def write_state(self, *lines):
        with open(self.state, "w") as state:
            for line in (f"desktops {USERS_DESKTOP} {OTHER_DESKTOP}", f"current {USERS_DESKTOP}", *lines):
                state.write(line + "\n")
        with open(self.state + ".calls", "w"):
            pass

    def read_state(self):
        with open(self.state) as state:
            words = [line.split() for line in state if line.strip()]
        current = next(w[1] for w in words if w[0] == "current")
        windows = {int(w[1]): w[2] for w in words if w[0] == "window"}
        return current, windows

    def calls(self):
        with open(self.state + ".calls") as calls:
            return calls.read().splitlines()

    def test_an_alert_brings_the_window_to_the_desktop_the_user_is_on(self):
        main = self.main["hwnd"]
        cases = [
            ("on another desktop", [f"window {main} {OTHER_DESKTOP}"], USERS_DESKTOP, True),
            ("on the user's desktop", [f"window {main} {USERS_DESKTOP}"], USERS_DESKTOP, False),
            ("with a desktop manager that fails", [f"window {main} {OTHER_DESKTOP}", "broken"], OTHER_DESKTOP,
             False),
        ]
        for number, (where, lines, expected, moved) in enumerate(cases):
            with self.subTest(where):
                wait_for(lambda: self.main_window(topmost=False), 15, message="the earlier pin to be released")
                self.write_state(*lines)
                name = f"Alert {number}"
                self.wine.send(self.page["hwnd"], PAGE_REQUEST_TAG,
                               ALERT_ORIGIN + "\n" + json.dumps({"name": name}))
                wait_for(lambda: f"[VigiloGuard] Alert: {name}\n" in self.program.stdout(), 10,
                         message="the alert line")
                wait_for(lambda: self.main_window(topmost=True, visible=True, iconic=False), 10,
                         message="the window to be shown and pinned")
                current, windows = self.read_state()
                self.assertEqual(current, USERS_DESKTOP, "the user's desktop changed")
                self.assertEqual(windows[main], expected)
                calls = self.calls()
                self.assertTrue(calls, "the desktop manager was never asked")
                self.assertEqual(any(c.startswith(f"MoveWindowToDesktop {main} ") for c in calls), moved, calls)


class TrayAtLogon(WineCase):
    """Started at logon before the taskbar exists: the notification area refuses the icon. The program
    keeps running and watching; until the icon is there, closing the window minimizes it (a hidden
    window could not be reached again); the icon comes as soon as the taskbar does."""

    main_window = Shell.main_window
    find_tray_icon = Shell.find_tray_icon

    def test_the_icon_follows_the_taskbar_and_close_minimizes_meanwhile(self):
        ready = os.path.join(self.wine.scratch, "taskbar-ready")
        program = self.wine.launch(SHELL_TEST_PROGRAM, env={"CORLITH_TEST_TASKBAR_READY": windows_path(ready)})
        wait_for(lambda: self.main_window(visible=True), 60, message="the main window")
        # Longer than the icon's retry interval: still no icon, and the program goes on.
        time.sleep(5)
        self.assertIsNone(self.find_tray_icon())
        self.assertIsNone(program.status())

        x_window = self.wine.x_window(WINDOW_TITLE)
        self.wine.xdotool("windowactivate", "--sync", x_window)
        wait_for(lambda: self.main_window(foreground=True), 30, message="the window to take the focus")
        self.wine.xdotool("key", "alt+F4")
        wait_for(lambda: self.main_window(iconic=True, visible=True), 30, message="the window to minimize")
        self.assertIsNone(program.status())

        open(ready, "w").close()
        wait_for(self.find_tray_icon, 30, message="the tray icon once the taskbar is there")
        self.wine.xdotool("windowactivate", "--sync", x_window)
        wait_for(lambda: self.main_window(iconic=False, foreground=True), 30, message="the window to come back")
        self.wine.xdotool("key", "alt+F4")
        wait_for(lambda: self.main_window(visible=False), 30, message="the window to hide")
        self.assertIsNone(program.status())
        self.assertEqual(program.stdout(), "")


    def test_an_icon_added_while_the_call_failed_is_kept(self):
        """NIM_ADD fails for an icon the notification area already has, and at logon it can fail after
        adding the icon: the icon is then taken as there, so closing hides and Quit removes it."""
        program = self.wine.launch(SHELL_TEST_PROGRAM, env={"CORLITH_TEST_TASKBAR_ADD_TIMES_OUT": "1"})
        wait_for(lambda: self.main_window(visible=True), 60, message="the main window")
        wait_for(self.find_tray_icon, 30, message="the tray icon")
        x_window = self.wine.x_window(WINDOW_TITLE)
        self.wine.xdotool("windowactivate", "--sync", x_window)
        wait_for(lambda: self.main_window(foreground=True), 30, message="the window to take the focus")
        self.wine.xdotool("key", "alt+F4")
        wait_for(lambda: self.main_window(visible=False), 30, message="the window to hide")
        self.assertIsNone(self.main_window(iconic=True))
        self.assertIsNone(program.status())

class HighDpi(WineCase):
    """A display at 150 % (144 DPI), on a screen large enough for the window not to be clamped."""

    main_window = Shell.main_window

    @classmethod
    def setUpClass(cls):
        if not PREFIX or not os.path.isdir(PREFIX):
            raise unittest.SkipTest("no Wine prefix: run the windows_prefix test first")
        cls.display = Display("2600x2200x24")
        cls.wine = Wine(cls.display)
        cls.set_dpi(144)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.set_dpi(None)
        finally:
            super().tearDownClass()

    @classmethod
    def set_dpi(cls, dpi):
        """The prefix's display scale; None for Wine's default. Takes effect with the next Wine session."""
        key = r"HKCU\Control Panel\Desktop"
        if dpi is None:
            cls.wine.run(["reg", "delete", key, "/v", "LogPixels", "/f"])
        else:
            cls.wine.run(["reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"])
        cls.wine.end_all()

    def test_the_window_is_sized_in_dips_and_follows_its_monitors_scale(self):
        self.wine.launch(SHELL_TEST_PROGRAM)
        main = wait_for(lambda: self.main_window(visible=True), 60, message="the main window")
        self.assertEqual(main["dpi"], 144)
        self.assertEqual(main["dpi_awareness"], DPI_AWARENESS_PER_MONITOR_AWARE)
        # 1200 x 1000 device-independent pixels at 150 %.
        self.assertEqual(main["client"], [1800, 1500])

        # Dragged onto a monitor at 100 %: the window takes the rectangle Windows suggests.
        suggested = [100, 120, 1330, 1180]
        answered = self.wine.probe("dpichanged", main["hwnd"], 96, *suggested)
        self.assertEqual(answered, [{"answered": True}])
        wait_for(lambda: self.main_window()["rect"] == suggested, 30, message=f"the window at {suggested}")


if __name__ == "__main__":
    unittest.main()

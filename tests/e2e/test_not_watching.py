"""The user sees when the client is not watching: the not-connected page shows the server, what
happened and a countdown; a longer outage changes the tray icon and raises one desktop notification,
both undone when the page is back. Runs on a private session bus (dbus-run-session), where the tests'
own StatusNotifierWatcher and notification service stand in for a desktop's."""

import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (AlertServer, Display, Program, page_polls, spy_records, wait_for, window_pixels,  # noqa: E402
                     with_text_spy)
from test_lifecycle import tray_icons  # noqa: E402
from test_tray_sni import SYSTEM_PYTHON, Watcher, expected_pixmap_digest  # noqa: E402

PORT = int(os.environ.get("CORLITH_ALERT_PORT", "48443"))
SPY_LIB = os.environ.get("CORLITH_GTK_TEXT_SPY_LIB", "")
NOTIFICATION_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notification_server.py")
NOT_CONNECTED_LINE = "not connected to the alert server"
ICON_AFTER, NOTIFY_AFTER = 30, 60


class NotificationService:
    """notification_server.py on the session bus; its events as they come."""

    def __init__(self, display):
        self.process = subprocess.Popen([SYSTEM_PYTHON, NOTIFICATION_SERVER], env=display.env(),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.events = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        wait_for(lambda: self.seen("ready"), 20, message="the notification service")

    def _read(self):
        for line in self.process.stdout:
            with self._lock:
                self.events.append((time.monotonic(), json.loads(line)))

    def seen(self, kind):
        with self._lock:
            return [(t, e[kind]) for t, e in self.events if kind in e]

    def click(self, number):
        """The user clicks notification number."""
        self.process.stdin.write(f"click {number}\n")
        self.process.stdin.flush()
        wait_for(lambda: [n for _, n in self.seen("clicked") if n == number], 5, message="the click")

    def stop(self):
        harness.terminate(self.process)


class NotWatchingCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.addClassCleanup(cls.display.stop)
        cls.display.start()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corlith-not-watching-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.spy_log = os.path.join(self.home, "spy.log")

    def start_server(self, failure=None):
        server = AlertServer().start()
        self.addCleanup(server.stop)
        if failure:
            server.set_failure(*failure)
        return server

    def start_program(self):
        program = with_text_spy(Program(self.display, home=self.home), self.spy_log)
        program.start()
        self.addCleanup(program.stop)
        return program

    def spy(self, what):
        return spy_records(self.spy_log, what)


@unittest.skipUnless(SPY_LIB, "the text spy is built with the tests")
class NotConnectedPage(NotWatchingCase):
    """What the not-connected page shows, read off the document as rendered."""

    def test_the_page_names_the_server_says_what_happened_and_counts_down(self):
        for case, failure, reason in (("HTTP 502", ("status", 502), "HTTP 502"), ("refused", None, "refused")):
            with self.subTest(case=case):
                server = self.start_server(failure) if failure else None
                program = self.start_program()
                # From the second failure on, each not-connected page replaces the one before it: the
                # details must be there on every one of them, not only the first.
                wait_for(lambda: program.stderr().count("not connected to the alert server") >= 3, 40,
                         message="the third failure")

                def latest():
                    pages = [json.loads(p) for p in self.spy("page")]
                    return pages[-1] if pages and pages[-1]["countdown"] else None

                shown = wait_for(latest, 5, message="the not-connected page showing its details")
                self.assertEqual(shown["server"], f"localhost:{PORT}")
                self.assertIn(reason, shown["reason"])
                self.assertRegex(shown["countdown"], r"^Next try in \d+ s$")
                # It counts down while the user looks at it.
                wait_for(lambda: (latest() or shown)["countdown"] != shown["countdown"], 5,
                         message="the countdown to move on")
                self.assertEqual(program.output(), [])
                program.stop()
                if server:
                    server.stop()
                os.remove(self.spy_log)


class Outage(NotWatchingCase):
    """The server answers 502 from the start: after 30 s the icon changes, at 60 s one notification
    comes; once the server heals, the icon is the normal one again and the notification goes."""

    def setUp(self):
        super().setUp()
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a private session bus: run under dbus-run-session")
        self.notifications = NotificationService(self.display)
        self.addCleanup(self.notifications.stop)

    def outage_start(self, program):
        """When the client first reported the outage (the time its first not-connected line came)."""
        wait_for(lambda: NOT_CONNECTED_LINE in program.stderr(), 30, message="the first failure")
        return time.monotonic()

    def heal(self, server):
        server.set_failure("none")
        since = time.time() * 1000
        wait_for(lambda: page_polls(server, since), 45, interval=0.1, message="the client page once the server heals")
        return time.monotonic()

    def test_on_the_xembed_tray_icon_and_notification(self):
        self.display.start_tray()
        self.addCleanup(harness.terminate, self.display.tray)
        server = self.start_server(("status", 502))
        program = self.start_program()
        start = self.outage_start(program)
        icon = wait_for(lambda: (tray_icons(self.display) or [None])[0], 15, message="the tray icon")
        time.sleep(1)
        normal = window_pixels(self.display.name, icon)
        self.assertTrue(normal)

        changed = wait_for(lambda: window_pixels(self.display.name, icon) != normal, ICON_AFTER + 15, interval=0.2,
                           message="the not-watching icon") and time.monotonic()
        self.assertGreater(changed - start, ICON_AFTER - 1, "the icon changed before 30 s without connection")
        self.assertEqual(self.notifications.seen("notify"), [], "a notification before 60 s")

        (shown_at, notice), = wait_for(lambda: self.notifications.seen("notify"), NOTIFY_AFTER - ICON_AFTER + 15,
                                       message="the notification")
        self.assertGreater(shown_at - start, NOTIFY_AFTER - 1)
        self.assertEqual(notice["summary"], "Corlith Tessaly is not connected")
        self.assertIn("Alerts cannot reach this computer until the alert server answers again", notice["body"])
        self.assertIn(f"localhost:{PORT}", notice["body"])
        self.assertIn("retrying", notice["body"])

        healed = self.heal(server)
        wait_for(lambda: window_pixels(self.display.name, icon) == normal, 2, interval=0.1,
                 message="the normal icon within 2 s of the page being back")
        wait_for(lambda: self.notifications.seen("close"), 5, message="the notification withdrawn")
        self.assertEqual([number for _, number in self.notifications.seen("close")], [notice["id"]])
        # One notification for the whole outage.
        self.assertEqual(len(self.notifications.seen("notify")), 1)
        self.assertLess(healed - start, 200)
        self.assertEqual(program.output(), [])

    def test_on_a_status_notifier_item(self):
        watcher = Watcher(self.display)
        self.addCleanup(watcher.stop)
        server = self.start_server(("status", 502))
        program = self.start_program()
        start = self.outage_start(program)
        watcher.wait_event("registered")
        normal = [[32, 32, 4096, expected_pixmap_digest()]]

        def properties():
            props = watcher.ask(cmd="properties")["properties"]
            return props["IconPixmap"], props["Status"]

        self.assertEqual(properties(), (normal, "Active"))
        pixmap, status = wait_for(lambda: (lambda p: p if p[0] != normal else None)(properties()), ICON_AFTER + 15,
                                  interval=0.5, message="the not-watching icon")
        self.assertGreater(time.monotonic() - start, ICON_AFTER - 1)
        self.assertEqual((len(pixmap), pixmap[0][:3]), (1, [32, 32, 4096]))
        self.assertEqual(status, "NeedsAttention")
        # Hosts redraw on the item's signals, not by asking again.
        signals = set()
        wait_for(lambda: signals.add(watcher.wait_event("signal")["signal"]) or {"NewIcon", "NewStatus"} <= signals,
                 5, message="the NewIcon and NewStatus signals")

        self.heal(server)
        wait_for(lambda: properties() == (normal, "Active"), 2, interval=0.1,
                 message="the normal icon within 2 s of the page being back")
        self.assertEqual(program.output(), [])


# Owns org.freedesktop.login1 on the bus it is given and, for each line on standard input, says the
# machine goes to sleep and wakes again, as logind does.
FAKE_LOGIND = """
import sys, threading
from gi.repository import Gio, GLib
bus = Gio.DBusConnection.new_for_address_sync(sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                                              | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
loop = GLib.MainLoop()
def sleep_and_wake(line):
    for going in (True, False):
        bus.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                        GLib.Variant("(b)", (going,)))
    bus.flush_sync(None)
    print("woke", flush=True)
def read():
    for line in sys.stdin:
        GLib.idle_add(sleep_and_wake, line)
    GLib.idle_add(loop.quit)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.login1", Gio.BusNameOwnerFlags.NONE,
                               lambda *a: print("ready", flush=True), None)
threading.Thread(target=read, daemon=True).start()
loop.run()
"""


class WakeFromSleep(NotWatchingCase):
    """logind says the machine woke: the page is loaded afresh. A private bus stands in for the system bus."""

    def test_the_page_is_loaded_afresh_after_sleep(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(harness.terminate, bus)
        address = bus.stdout.readline().strip()
        logind = subprocess.Popen([SYSTEM_PYTHON, "-c", FAKE_LOGIND, address], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True, bufsize=1)
        self.addCleanup(harness.terminate, logind)
        self.assertEqual(logind.stdout.readline().strip(), "ready")

        server = self.start_server()
        program = Program(self.display, home=self.home)
        base = program.env
        program.env = lambda: {**base(), "DBUS_SYSTEM_BUS_ADDRESS": address}
        program.start()
        self.addCleanup(program.stop)
        wait_for(lambda: page_polls(server), 30, interval=0.1, message="the client page")
        time.sleep(2)
        since = time.time() * 1000
        logind.stdin.write("sleep\n")
        self.assertEqual(logind.stdout.readline().strip(), "woke")
        # The start address is asked for again and the client page runs anew.
        wait_for(lambda: [r for r in server.requests() if r["path"] == "/ha" and r["time"] >= since], 10,
                 message="the start address loaded again")
        loaded = [r["time"] for r in server.requests() if r["path"] == "/ha" and r["time"] >= since][0]
        wait_for(lambda: page_polls(server, loaded), 15, interval=0.1, message="the client page running again")
        self.assertIn("the computer woke from sleep", program.stderr())
        self.assertEqual(program.output(), [])


if __name__ == "__main__":
    unittest.main()

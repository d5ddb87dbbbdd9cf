"""What reaches a person who was not looking: each alert leaves a desktop notification that names it
(once, however often the page announces it again), and an alert that came while the session was
locked is brought in front of the person when they unlock, above the window they went back to. Runs
on a private session bus (dbus-run-session) with the tests' own notification service, and a private
bus standing in for the system bus, where the tests' own logind holds one session."""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import AlertServer, Display, Program, alert_line, page_polls, wait_for  # noqa: E402
from test_not_watching import NotificationService  # noqa: E402
from test_tray_sni import SYSTEM_PYTHON  # noqa: E402

DETECTION_TIMEOUT = 4.5
SESSION_ID = "c7"

# Owns org.freedesktop.login1 on the bus it is given, with one session (LockedHint, Active). Each line
# on standard input changes them as logind does, with PropertiesChanged: "lock" and "unlock" carry the
# new values; "lock-invalidate" says LockedHint changed without its value, so the client reads it
# anew, and every GetAll is written on standard output ("getall N"): the tests' sign that the client
# has heard all signals sent before it.
FAKE_LOGIND = """
import sys, threading
from gi.repository import Gio, GLib
bus = Gio.DBusConnection.new_for_address_sync(sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                                              | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
session_id, session_path = sys.argv[2], "/org/freedesktop/login1/session/" + sys.argv[2]
state = {"LockedHint": False, "Active": True}
reads = [0]
XML = '''<node>
<interface name="org.freedesktop.login1.Manager">
  <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
</interface>
<interface name="org.freedesktop.login1.Session">
  <property name="LockedHint" type="b" access="read"/><property name="Active" type="b" access="read"/>
</interface></node>'''
node = Gio.DBusNodeInfo.new_for_xml(XML)
def on_manager(bus, sender, path, interface, method, params, invocation):
    if method == "GetSession" and params.unpack()[0] != session_id:
        invocation.return_dbus_error("org.freedesktop.login1.NoSuchSession", "no such session")
        return
    print("asked " + method, flush=True)
    invocation.return_value(GLib.Variant("(o)", (session_path,)))
def on_session(bus, sender, path, interface, method, params, invocation):
    invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
def get_property(bus, sender, path, interface, name):
    return GLib.Variant("b", state[name])
def on_properties(bus, sender, path, interface, method, params, invocation):
    if method == "GetAll":
        reads[0] += 1
        print("getall %d" % reads[0], flush=True)
        invocation.return_value(GLib.Variant("(a{sv})", ({k: GLib.Variant("b", v) for k, v in state.items()},)))
    else:
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("b", state[params.unpack()[1]]),)))
PROPS = Gio.DBusNodeInfo.new_for_xml('''<node><interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
</interface></node>''')
bus.register_object("/org/freedesktop/login1", node.interfaces[0], on_manager, None, None)
bus.register_object(session_path, PROPS.interfaces[0], on_properties, None, None)
def change(line):
    word = line.strip()
    name, value = ("Active", word == "activate") if word in ("activate", "deactivate") else \\
                  ("LockedHint", word.startswith("lock"))
    state[name] = value
    changed, invalidated = ({}, [name]) if word.endswith("-invalidate") else ({name: GLib.Variant("b", value)}, [])
    bus.emit_signal(None, session_path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                    GLib.Variant("(sa{sv}as)", ("org.freedesktop.login1.Session", changed, invalidated)))
    bus.flush_sync(None)
    print("sent " + word, flush=True)
def read():
    for line in sys.stdin:
        GLib.idle_add(change, line)
    GLib.idle_add(loop.quit)
loop = GLib.MainLoop()
Gio.bus_own_name_on_connection(bus, "org.freedesktop.login1", Gio.BusNameOwnerFlags.NONE,
                               lambda *a: print("ready", flush=True), None)
threading.Thread(target=read, daemon=True).start()
loop.run()
"""


class Logind:
    """The stand-in logind on a bus of its own; its lines as they come."""

    def __init__(self, test):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        test.addCleanup(harness.terminate, self.bus)
        self.address = self.bus.stdout.readline().strip()
        self.process = subprocess.Popen([SYSTEM_PYTHON, "-c", FAKE_LOGIND, self.address, SESSION_ID],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        test.addCleanup(harness.terminate, self.process)
        self.lines = []
        self._next = 0  # the first line expect() has not used yet
        threading.Thread(target=lambda: [self.lines.append(line.strip()) for line in self.process.stdout],
                         daemon=True).start()
        self.expect("ready")

    def expect(self, line, timeout=15):
        """Waits for line among those not yet expected."""
        def seen():
            found = next((i for i in range(self._next, len(self.lines)) if self.lines[i] == line), None)
            if found is not None:
                self._next = found + 1
            return found is not None
        wait_for(seen, timeout, message=f"logind's {line!r}")

    def reads(self):
        return sum(1 for line in self.lines if line.startswith("getall"))

    def send(self, word):
        self.process.stdin.write(word + "\n")
        self.process.stdin.flush()
        self.expect("sent " + word)

    def heard_so_far(self):
        """Returns once the client has handled every change sent so far: it reads the properties anew
        after a change without a value, and signals reach it in the order they were sent."""
        reads = self.reads()
        self.send("lock-invalidate" if self.locked else "unlock-invalidate")
        self.expect(f"getall {reads + 1}")

    locked = False

    def lock(self):
        self.locked = True
        self.send("lock")
        self.heard_so_far()

    def unlock(self):
        self.locked = False
        self.send("unlock")


class Attention(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise unittest.SkipTest("needs a private session bus: run under dbus-run-session")
        cls.display = Display()
        cls.addClassCleanup(cls.display.stop)
        cls.display.start()
        cls.display.start_tray()
        cls.addClassCleanup(harness.terminate, cls.display.tray)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corlith-attention-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.notifications = NotificationService(self.display)
        self.addCleanup(self.notifications.stop)
        self.logind = Logind(self)
        self.server = AlertServer().start()
        self.addCleanup(self.server.stop)
        self.program = Program(self.display, home=self.home)
        base = self.program.env
        self.program.env = lambda: {**base(), "DBUS_SYSTEM_BUS_ADDRESS": self.logind.address,
                                    "XDG_SESSION_ID": SESSION_ID}
        self.program.start()
        self.addCleanup(self.program.stop)
        self.window = self.display.wait_window(pid=self.program.process.pid)
        wait_for(lambda: page_polls(self.server), 30, interval=0.1, message="the client page")
        # The client found its session and read it.
        self.logind.expect("asked GetSession")
        self.logind.expect("getall 1")

    def diagnostics(self):
        return "stdout: %r\nstderr: %s" % (self.program.output(), self.program.stderr()[-2000:])

    def raise_alert(self, name):
        since = time.monotonic()
        self.server.add_alert(name)
        return self.program.wait_line(alert_line(name), DETECTION_TIMEOUT, after=since)

    def alert_notices(self):
        return [notice for _, notice in self.notifications.seen("notify") if notice["summary"] == "New alert"]

    def released(self):
        wait_for(lambda: not self.display.is_above(self.window), 10, message="the pin to be released")

    def test_each_alert_is_notified_once_by_name(self):
        self.raise_alert("Fire alarm, Building C")
        notice, = wait_for(self.alert_notices, 5, message="the alert's notification")
        self.assertEqual(notice["body"], "Fire alarm, Building C")
        self.assertEqual(notice["app"], "Corlith Tessaly Web Client")
        self.assertEqual(notice["replaces"], 0)
        # Critical: it stays until dismissed and comes through Do Not Disturb.
        self.assertEqual(notice["hints"]["urgency"], "2")
        # The service reads bodies as markup: the page's text is escaped, so it shows as written.
        self.raise_alert("Gas leak & <b>smoke</b>, Lab 2")
        wait_for(lambda: len(self.alert_notices()) == 2, 5, message="the second alert's notification")
        self.assertEqual(self.alert_notices()[1]["body"], "Gas leak &amp; &lt;b&gt;smoke&lt;/b&gt;, Lab 2")
        # Each alert stands on its own: the second replaced nothing.
        self.assertEqual(self.alert_notices()[1]["replaces"], 0)
        self.assertEqual(self.notifications.seen("close"), [])

        # The page reloads: both alerts are announced again, escalated and logged again, and nothing
        # more reaches the notification list.
        since = time.monotonic()
        self.server.eval("location.reload()", "tessaly.html")
        self.program.wait_line(alert_line("Fire alarm, Building C"), 15, after=since)
        self.program.wait_line(alert_line("Gas leak & <b>smoke</b>, Lab 2"), 15, after=since)
        wait_for(lambda: self.display.is_above(self.window), 3, message="the re-announcement's pin")
        self.released()
        self.assertEqual(len(self.alert_notices()), 2, self.notifications.events)

        # A click on an alert's notification shows the window.
        self.display.close(self.window)
        wait_for(lambda: not self.display.is_viewable(self.window), 5, message="the window to be hidden")
        self.notifications.click(self.alert_notices()[0]["id"])
        wait_for(lambda: self.display.is_viewable(self.window), 5, message="the window shown by the click")

    def other_window(self):
        """The person's own window, in front of the client's; one at a time."""
        if getattr(self, "_other", None):
            harness.terminate(self._other)
        self._other = subprocess.Popen(["xmessage", "-geometry", "900x700+100+100", "the person's own work"],
                                       env=self.display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(harness.terminate, self._other)

        def found():
            # xmessage names its window in WM_CLASS only.
            windows = self.display.run(["xdotool", "search", "--onlyvisible", "--classname", "xmessage"],
                                       check=False).split()
            return int(windows[0]) if len(windows) == 1 else None
        window = wait_for(found, 10, message="the person's window")
        self.display.activate(window)
        wait_for(lambda: self.display.active_window() == window, 5, message="the person's window in front")
        return window

    def test_an_alert_while_locked_is_in_front_on_unlock(self):
        with self.subTest("lock and unlock with no alert: nothing comes forward"):
            other = self.other_window()
            self.logind.lock()
            self.logind.unlock()
            self.logind.heard_so_far()
            self.assertEqual(self.display.active_window(), other)
            self.assertFalse(self.display.is_above(self.window))

        with self.subTest("an alert while locked: on unlock, above the window the person went back to"):
            self.logind.lock()
            self.raise_alert("Lockdown, Building A")
            # Its own pin ran out behind the lock screen.
            self.released()
            other = self.other_window()
            self.logind.unlock()
            wait_for(lambda: self.display.is_above(self.window), 3, message="the window pinned on unlock")
            back = time.monotonic()
            wait_for(lambda: self.display.active_window() == self.window, 3, message="the window in front")
            self.assertTrue(self.display.is_viewable(self.window))
            self.assertNotEqual(self.display.active_window(), other)
            wait_for(lambda: not self.display.is_above(self.window), 8, message="the pin to be released")
            self.assertGreater(time.monotonic() - back, 4.0)

        with self.subTest("the next unlock brings nothing: the alert was seen"):
            other = self.other_window()
            self.logind.lock()
            self.logind.unlock()
            self.logind.heard_so_far()
            self.assertEqual(self.display.active_window(), other)

        with self.subTest("switched away from (Active false) counts as away too"):
            self.logind.send("deactivate")
            self.logind.heard_so_far()
            self.raise_alert("Flood, Basement")
            self.released()
            other = self.other_window()
            self.logind.send("activate")
            wait_for(lambda: self.display.active_window() == self.window, 3, message="the window in front")
            self.assertTrue(self.display.is_above(self.window))
        self.assertEqual(self.program.output(), [alert_line("Lockdown, Building A"), alert_line("Flood, Basement")],
                         self.diagnostics())


if __name__ == "__main__":
    unittest.main()

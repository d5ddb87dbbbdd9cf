"""Watching means the alert page's own monitor keeps polling. Whatever stops it while the server
answers — the frame sent to another site, the page closing the browser, a page that stops every timer —
is seen in the tray as a user sees it, and the alert page comes back by itself, so the next alert is
logged: after a quiet minute where someone may be using the page, at once where nobody can be. Runs
on a private session bus (dbus-run-session) with the tests' own notification service, and an XEmbed
tray."""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import AlertServer, Display, Program, alert_line, page_polls, wait_for, window_pixels  # noqa: E402
from test_lifecycle import tray_icons  # noqa: E402
from test_not_watching import NotificationService  # noqa: E402

SILENCE, ICON_AFTER, NOTIFY_AFTER, QUIET = 10, 30, 60, 60
RESTORED = "the alert page has not been watched for"
# Run in the alert page: every timer of the document stops, the monitor's among them, as a page
# whose script died would leave it.
STOP_TIMERS = "for (var i = 0; i < 100000; i++) { clearInterval(i); clearTimeout(i); }"


class Watching(unittest.TestCase):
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
        self.home = tempfile.mkdtemp(prefix="corlith-watching-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.notifications = NotificationService(self.display)
        self.addCleanup(self.notifications.stop)
        self.server = AlertServer().start()
        self.addCleanup(self.server.stop)
        self.program = Program(self.display, home=self.home).start()
        self.addCleanup(self.program.stop)
        self.window = self.display.wait_window(pid=self.program.process.pid)
        wait_for(lambda: page_polls(self.server), 30, interval=0.1, message="the client page")
        self.icon = wait_for(lambda: (tray_icons(self.display) or [None])[0], 15, message="the tray icon")
        time.sleep(1)
        self.normal = window_pixels(self.display.name, self.icon)
        self.assertTrue(self.normal)

    def diagnostics(self):
        return "stdout: %r\nstderr: %s" % (self.program.output(), self.program.stderr()[-2000:])

    def grey(self):
        return window_pixels(self.display.name, self.icon) != self.normal

    def assert_next_alert_logged(self):
        name = f"Next {time.monotonic_ns()}"
        since = time.monotonic()
        self.server.add_alert(name)
        self.program.wait_line(alert_line(name), 20, after=since)
        self.server.remove_alert(name)

    def test_a_frame_sent_to_another_site_comes_back_after_a_quiet_minute(self):
        self.server.eval(f"location.href = 'https://localhost:{self.server.alt_port}/hostile';", "tessaly.html")
        gone = time.monotonic()
        wait_for(self.grey, SILENCE + ICON_AFTER + 15, interval=0.2, message="the not-watching icon")
        self.assertGreater(time.monotonic() - gone, SILENCE + ICON_AFTER - 3, "the icon changed too early")
        self.assertNotIn(RESTORED, self.program.stderr(), "restored before the quiet minute")
        wait_for(lambda: RESTORED in self.program.stderr(), QUIET, message="the alert page loaded again")
        self.assertGreater(time.monotonic() - gone, QUIET - 3)
        # Back: the normal icon, and the next alert reaches the user.
        wait_for(lambda: not self.grey(), 15, interval=0.2, message="the normal icon")
        self.assert_next_alert_logged()
        self.assertEqual(self.program.stderr().count(RESTORED), 1, self.diagnostics())

    def test_a_page_that_closes_the_browser_gets_a_new_one_at_once(self):
        self.server.eval("top.close();", "tessaly.html")
        wait_for(lambda: "the page closed the browser" in self.program.stderr(), 15,
                 message="the browser created again")
        self.assert_next_alert_logged()
        self.assertTrue(self.display.is_viewable(self.window))
        self.assertEqual(self.program.stderr().count("the page closed the browser"), 1, self.diagnostics())
        self.assertFalse(self.grey())

    def test_a_page_whose_timers_stop_is_seen_and_restored_once_nobody_uses_the_window(self):
        self.server.eval(STOP_TIMERS, "tessaly.html")
        stopped = time.monotonic()
        # Someone works in the window (a click every 20 s): the page is theirs, and it stays.
        def click():
            self.display.activate(self.window)
            self.display.run(["xdotool", "mousemove", "--window", str(self.window), "600", "500", "click", "1"])
        busy_until = stopped + SILENCE + NOTIFY_AFTER + 5
        wait_for(lambda: (click(), self.grey())[1], SILENCE + ICON_AFTER + 15, interval=2,
                 message="the not-watching icon")
        self.assertGreater(time.monotonic() - stopped, SILENCE + ICON_AFTER - 3)
        next_click = time.monotonic() + 20
        while time.monotonic() < busy_until:
            if time.monotonic() >= next_click:
                click()
                next_click += 20
            time.sleep(0.5)
        (shown_at, notice), = wait_for(lambda: self.notifications.seen("notify"), 15, message="the notification")
        self.assertGreater(shown_at - stopped, SILENCE + NOTIFY_AFTER - 3)
        self.assertEqual(notice["summary"], "Corlith Tessaly is not watching for alerts")
        self.assertIn("The alert page is not shown (another page is open)", notice["body"])
        self.assertNotIn(RESTORED, self.program.stderr(), "restored while someone used the window")
        self.assertIn("default", notice["actions"])
        # Clicking the notification brings the window back from wherever it was.
        self.display.minimize(self.window)
        wait_for(lambda: self.display.wm_state(self.window) == "Iconic", 10, message="the window minimized")
        self.notifications.click(notice["id"])
        wait_for(lambda: self.display.is_viewable(self.window) and self.display.wm_state(self.window) == "Normal", 10,
                 message="the window opened by the notification")
        last_click = time.monotonic()
        click()
        # Nobody touches it any more: a minute later the page is back, the icon and notification go.
        wait_for(lambda: RESTORED in self.program.stderr(), QUIET + 15, message="the alert page loaded again")
        self.assertGreater(time.monotonic() - last_click, QUIET - 3)
        wait_for(lambda: not self.grey(), 15, interval=0.2, message="the normal icon")
        wait_for(lambda: self.notifications.seen("close"), 15, message="the notification withdrawn")
        self.assert_next_alert_logged()


if __name__ == "__main__":
    unittest.main()

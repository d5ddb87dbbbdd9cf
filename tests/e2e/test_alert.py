"""A new alert on the page escalates: stdout line, window shown, active and pinned for about 5 s."""

import time
import unittest

from harness import ProgramCase, alert_line, wait_for

# One poll of the page monitor (2 s), the page's own refresh (0.5 s), and a margin for a loaded CI.
DETECTION_TIMEOUT = 4.5


class AlertEscalation(ProgramCase):
    # Closing hides the window only where a notification area offers the way back.
    with_tray = True

    def raise_alert(self, name):
        since = time.monotonic()
        self.server.add_alert(name)
        seen = self.program.wait_line(alert_line(name), DETECTION_TIMEOUT, after=since)
        return seen

    def tearDown(self):
        self.server.clear_alerts()
        self.wait_not_above()

    def test_new_alert_pins_the_window_for_about_five_seconds_and_is_announced_once(self):
        seen = self.raise_alert("Fire alarm, Building C")
        wait_for(lambda: self.display.is_above(self.window), 2, message="_NET_WM_STATE_ABOVE")
        self.assertTrue(self.display.is_viewable(self.window))
        wait_for(lambda: self.display.active_window() == self.window, 2, message="the window to be active")
        wait_for(lambda: not self.display.is_above(self.window), 8, message="the pin to be released")
        released = time.monotonic() - seen
        self.assertGreater(released, 4.0)
        # Still on the page over further polls, but not announced again before the re-arm.
        time.sleep(max(0.0, seen + 5.0 - time.monotonic()))
        self.assertEqual(self.program.count(alert_line("Fire alarm, Building C")), 1, self.diagnostics())

    def test_minimized_window_is_restored(self):
        self.display.minimize(self.window)
        wait_for(lambda: self.display.wm_state(self.window) == "Iconic", 5, message="the window to be minimized")
        self.raise_alert("Medical emergency, Reception")
        wait_for(lambda: self.display.wm_state(self.window) == "Normal", 3, message="the window to be restored")
        wait_for(lambda: self.display.is_viewable(self.window), 3, message="the window to be visible")
        self.assertTrue(self.display.is_above(self.window))
        wait_for(lambda: self.display.active_window() == self.window, 3, message="the window to be active")

    def test_window_hidden_by_its_close_button_comes_back(self):
        self.display.close(self.window)
        wait_for(lambda: not self.display.is_viewable(self.window), 5, message="the window to be hidden")
        self.assertTrue(self.program.alive())
        # Non-ASCII names reach standard output unchanged, as UTF-8.
        self.raise_alert("Évacuation — Bâtiment B")
        wait_for(lambda: self.display.is_viewable(self.window), 3, message="the window to be shown")
        self.assertTrue(self.display.is_above(self.window))
        wait_for(lambda: self.display.active_window() == self.window, 3, message="the window to be active")

    def test_a_second_alert_keeps_the_window_pinned_for_five_seconds_of_its_own(self):
        first = self.raise_alert("Gas leak, Lab 2")
        # Added 2.5 s after the first was announced, the second is announced at one of the monitor's
        # next readings, 2 or 4 s after the first.
        time.sleep(max(0.0, first + 2.5 - time.monotonic()))
        second = self.raise_alert("Gas leak, Lab 3")
        self.assertTrue(1.5 <= second - first <= 5.0, f"the alerts came {second - first:.1f} s apart")
        # The first alert's five seconds run out while the second's still run: the window stays pinned.
        until = max(first + 6.5, second + 4.0)
        while time.monotonic() < until:
            self.assertTrue(self.display.is_above(self.window),
                            f"unpinned {time.monotonic() - first:.1f} s after the first alert, "
                            f"{time.monotonic() - second:.1f} s after the second")
            time.sleep(0.1)
        wait_for(lambda: not self.display.is_above(self.window), 6, message="the pin to be released")
        self.assertLess(time.monotonic() - second, 8.0)


class AlertOnAnotherDesktop(ProgramCase):
    """Two desktops: the user works on the first while the window is on the second. An alert brings
    the window to the user; it never takes the user to the window."""

    with_tray = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.display.set_desktops(2)
            cls.display.switch_desktop(0)
        except BaseException:
            cls.tearDownClass()
            raise

    def tearDown(self):
        self.server.clear_alerts()
        self.wait_not_above()
        self.display.switch_desktop(0)

    def put_on_second_desktop(self, how):
        """Leaves the window on desktop 2 (index 1) as a user would: shown there, minimized there, or
        closed to the notification area there. The user is back on desktop 1."""
        if how == "minimized":
            self.display.minimize(self.window)
            wait_for(lambda: self.display.wm_state(self.window) == "Iconic", 5, message="the window to be minimized")
        self.display.send_to_desktop(self.window, 1)
        if how == "closed":
            self.display.switch_desktop(1)
            wait_for(lambda: self.display.is_viewable(self.window), 5, message="the window on desktop 2")
            self.display.close(self.window)
            wait_for(lambda: self.display.wm_state(self.window) in ("Withdrawn", ""), 5,
                     message="the window to be hidden")
        self.display.switch_desktop(0)
        self.assertFalse(self.display.is_viewable(self.window))

    def test_an_alert_shows_the_window_on_the_desktop_the_user_is_on(self):
        for how in ("shown", "minimized", "closed"):
            with self.subTest(f"the window {how} on desktop 2"):
                self.put_on_second_desktop(how)
                name = f"Lockdown, window {how} elsewhere"
                since = time.monotonic()
                self.server.add_alert(name)
                self.program.wait_line(alert_line(name), DETECTION_TIMEOUT, after=since)
                wait_for(lambda: self.display.is_viewable(self.window), 3, message="the window to be visible")
                self.assertEqual(self.display.desktop_of(self.window), 0)
                self.assertTrue(self.display.is_above(self.window))
                wait_for(lambda: self.display.active_window() == self.window, 3, message="the window to be active")
                # The user stays where they work, then and a moment later.
                self.assertEqual(self.display.current_desktop(), 0)
                time.sleep(1.0)
                self.assertEqual(self.display.current_desktop(), 0)
                self.assertTrue(self.display.is_viewable(self.window))
                self.server.clear_alerts()
                self.wait_not_above()


if __name__ == "__main__":
    unittest.main()

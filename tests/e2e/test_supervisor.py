"""A client that comes back: the program started is a small supervisor, and the client it runs (the
window, the tray icon, the browser) is started again when it dies, but never after a deliberate end
and never forever."""

import os
import shutil
import signal
import tempfile
import time
import unittest

import harness
from harness import AlertServer, Display, Program, alert_line, process_tree, wait_for
from test_lifecycle import icon_centre, popups, tray_icons

GIVE_UP_LINE = ("corlith-tessaly: the client ended abnormally 5 times within 10 minutes and is not started "
                "again; alerts are not shown until it is started anew")


def alive(pids):
    return {p for p in pids if p in process_tree(p)}


class Supervisor(unittest.TestCase):
    """One display with a tray and one alert server for the class; each test starts its own program
    in a fresh home."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display(session_bus=True)
        cls.addClassCleanup(cls.display.stop)
        cls.display.start()
        cls.display.start_tray()
        cls.server = AlertServer().start()
        cls.addClassCleanup(cls.server.stop)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corlith-supervisor-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def diagnostics(self):
        return "stdout: %r\nstderr: %s" % (self.program.output(), self.program.stderr()[-3000:])

    def start(self):
        self.program = Program(self.display, home=self.home)
        self.addCleanup(self.program.stop)
        self.program.start()
        return self.window_of_a_new_client(set(), 30)

    def window_of_a_new_client(self, old_clients, timeout):
        """The pid of a client that is not one of old_clients, once its window is shown."""
        def shown():
            client = harness.client_of(self.program.process.pid)
            if client is None or client in old_clients:
                return None
            windows = self.display.find_windows(pid=client)
            return client if windows and self.display.is_viewable(windows[0]) else None
        return wait_for(shown, timeout, message="a new client's window")

    def assert_alert_logged(self, name):
        since = time.monotonic()
        self.server.add_alert(name)
        self.program.wait_line(alert_line(name), 15, after=since)
        self.server.remove_alert(name)

    def assert_nothing_restarts(self, before):
        """The supervisor ended with 0, and none of the program's processes, nor a new window, came."""
        self.assertEqual(self.program.process.wait(15), 0, self.diagnostics())
        wait_for(lambda: not alive(before), 10, message="no process of the program left")
        time.sleep(2)
        self.assertEqual(self.display.find_windows(), [], "a window came back")
        self.assertNotIn("abnormally", self.program.stderr())

    def test_a_killed_or_aborted_client_comes_back_within_5_seconds(self):
        for number in (signal.SIGKILL, signal.SIGABRT):
            with self.subTest(signal=signal.Signals(number).name):
                client = self.start()
                try:
                    # The client is watching once it logs an alert.
                    self.assert_alert_logged(f"Before {number}")
                    os.kill(client, number)
                    killed_at = time.monotonic()
                    new_client = self.window_of_a_new_client({client}, 5)
                    print(f"\n{signal.Signals(number).name}: a new client window after "
                          f"{time.monotonic() - killed_at:.2f} s", flush=True)
                    self.assertTrue(self.program.alive(), self.diagnostics())
                    self.assert_alert_logged(f"After {number}")
                    self.assertEqual(len(tray_icons(self.display)), 1)
                    self.assertEqual(harness.client_of(self.program.process.pid), new_client)
                finally:
                    # Stopped before the next case, whose launch would otherwise hand over to it.
                    self.assertEqual(self.program.stop(), 0)

    def test_five_deaths_in_a_row_and_it_gives_up(self):
        client = self.start()
        clients = {client}
        for death in range(1, 6):
            os.kill(client, signal.SIGKILL)
            if death < 5:
                # Back-off: 1, 2, 4, 8 s, and then the client needs its own start time.
                client = self.window_of_a_new_client(clients, 8 + 15)
                clients.add(client)
        self.assertEqual(self.program.process.wait(10), 128 + signal.SIGKILL, self.diagnostics())
        self.assertEqual([line for line in self.program.stderr().splitlines() if "abnormally" in line],
                         [GIVE_UP_LINE])
        time.sleep(2)
        self.assertEqual(self.display.find_windows(), [], "a window came back after giving up")

    def test_session_teardown_ends_everything_with_0(self):
        client = self.start()
        # A client in its stride, as at a logout: watching the page, its web and network processes up.
        # (Killing a helper the engine is still launching makes the engine itself abort.)
        self.assert_alert_logged("Before the teardown")
        wait_for(lambda: len(process_tree(client)) >= 3, 30, message="the browser's processes")
        processes = process_tree(self.program.process.pid)
        # What a session manager does at logout: SIGTERM to every process of the client at once.
        for pid in processes:
            os.kill(pid, signal.SIGTERM)
        self.assert_nothing_restarts(processes)

    def test_quit_ends_everything_with_0(self):
        client = self.start()
        processes = process_tree(self.program.process.pid)
        icon = wait_for(lambda: (tray_icons(self.display) or [None])[0], 15, message="the tray icon")
        x, y = icon_centre(self.display, icon)
        self.display.run(["xdotool", "mousemove", str(x), str(y), "click", "3"])
        wait_for(lambda: popups(self.display, client, "_NET_WM_WINDOW_TYPE_POPUP_MENU"), 10,
                 message="the tray menu")
        # The second item is Quit.
        self.display.run(["xdotool", "key", "Down", "Down", "Return"])
        self.assert_nothing_restarts(processes)


if __name__ == "__main__":
    unittest.main()

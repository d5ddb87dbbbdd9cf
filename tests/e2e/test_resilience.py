"""The client never silently stops watching: a server that is down or failing at start, a hung page,
a stop by signal, and a login that must outlive the process."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import (AlertServer, Display, Program, alert_line, page_polls, process_tree, spy_records, wait_for,
                     with_text_spy)

PRODUCT_NAME = "Corlith Tessaly Web Client"
# As the text spy records it: the tooltip's line end escaped.
NOT_CONNECTED_TOOLTIP = PRODUCT_NAME + "\\nNot connected \u2014 retrying"
SPY_LIB = os.environ.get("CORLITH_GTK_TEXT_SPY_LIB", "")
DRAG_SOURCE = os.environ.get("CORLITH_DRAG_SOURCE", "")
PORT = int(os.environ.get("CORLITH_ALERT_PORT", "48443"))


def start_requests(server, since=0.0):
    return [r for r in server.requests() if r["path"] == "/ha" and r["time"] >= since]


class Resilience(unittest.TestCase):
    """One display for the class; each test brings its own server and program in a fresh home."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display(session_bus=True)
        cls.addClassCleanup(cls.display.stop)
        cls.display.start()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corlith-resilience-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.spy_log = os.path.join(self.home, "spy.log")
        self.programs = []
        self.server = None
        self.addCleanup(self._stop_all)

    def _stop_all(self):
        for program in self.programs:
            program.stop()
        if self.server:
            self.server.stop()

    def start_server(self, alerts=()):
        self.server = AlertServer(alerts).start()
        return self.server

    def start_program(self):
        program = with_text_spy(Program(self.display, home=self.home), self.spy_log)
        self.programs.append(program)
        program.start()
        self.display.wait_window(pid=program.process.pid)
        return program

    def spy(self, what):
        return spy_records(self.spy_log, what)

    def diagnostics(self, program):
        return "stdout: %r\nstderr: %s" % (program.output(), program.stderr()[-3000:])

    def assert_alerts_seen(self, program, name):
        since = time.monotonic()
        self.server.add_alert(name)
        program.wait_line(alert_line(name), 15, after=since)

    # ---- the server down or failing at start -------------------------------------------------

    def test_server_down_at_start_then_up(self):
        program = self.start_program()
        wait_for(lambda: "not connected to the alert server" in program.stderr(), 30,
                 message="the not-connected line on standard error")
        self.assertEqual(program.output(), [], "standard output carries alerts only")
        if SPY_LIB:
            wait_for(lambda: NOT_CONNECTED_TOOLTIP in self.spy("tooltip"), 10, message="the retrying tooltip")
            # What the not-connected page shows, as rendered.
            page = wait_for(lambda: [p for p in map(json.loads, self.spy("page")) if p["countdown"]], 10,
                            message="the not-connected page's details")[-1]
            self.assertEqual(page["server"], f"localhost:{PORT}")
            self.assertIn("refused", page["reason"])
            self.assertRegex(page["countdown"], r"^Next try in \d+ s$")

        self.start_server()
        wait_for(lambda: page_polls(self.server), 45, interval=0.2, message="the client page once the server is up")
        self.assert_alerts_seen(program, "Fire alarm, Building C")
        if SPY_LIB:
            wait_for(lambda: self.spy("tooltip")[-1] == PRODUCT_NAME, 10, message="the tooltip back to the name")
        self.assertTrue(program.alive(), self.diagnostics(program))

    def test_server_errors_at_start_are_retried_with_back_off(self):
        server = self.start_server()
        server.set_failure("status", 502)
        started = time.time() * 1000
        program = self.start_program()
        time.sleep(20)
        tries = [r["time"] for r in start_requests(server, started)]
        # Between half their step and the step (2, 4, 8 s) apart: four or five tries in 20 s, each gap
        # longer than the last. A loop would make hundreds.
        self.assertGreaterEqual(len(tries), 3, tries)
        self.assertLessEqual(len(tries), 5, tries)
        gaps = [b - a for a, b in zip(tries, tries[1:])]
        self.assertGreater(gaps[0], 900, gaps)
        self.assertTrue(all(later > earlier for earlier, later in zip(gaps, gaps[1:])), gaps)
        self.assertEqual(program.output(), [])

        server.set_failure("none")
        wait_for(lambda: page_polls(server), 45, interval=0.2, message="the client page once the server heals")
        self.assert_alerts_seen(program, "Medical emergency, Reception")

    # ---- a hung page --------------------------------------------------------------------------

    def test_a_hung_page_is_restarted(self):
        server = self.start_server()
        program = self.start_program()
        wait_for(lambda: page_polls(server), 30, interval=0.1, message="the client page")
        server.hang_page()
        wait_for(lambda: "has not responded" in program.stderr(), 40, message="the hang noticed")
        since = time.time() * 1000
        wait_for(lambda: page_polls(server, since), 30, interval=0.1, message="the client page loaded again")
        self.assert_alerts_seen(program, "Gas leak, Lab 2")
        self.assertTrue(program.alive(), self.diagnostics(program))

    # ---- drops ---------------------------------------------------------------------------------

    @unittest.skipUnless(DRAG_SOURCE, "the drag source helper is built with the tests")
    def test_a_link_dropped_from_another_program_changes_nothing(self):
        server = self.start_server()
        program = self.start_program()
        window = self.display.wait_window(pid=program.process.pid)
        wait_for(lambda: page_polls(server), 30, interval=0.1, message="the client page")
        source = subprocess.Popen([DRAG_SOURCE, server.url("/dropped-link"), "1650", "100"], env=self.display.env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (source.terminate(), source.wait(5)))
        source_window = self.display.wait_window(title="drag source", pid=source.pid)
        self.display.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)

        def centre(w):
            fields = dict(line.strip().split(":", 1) for line in self.display.run(["xwininfo", "-id", str(w)]).splitlines()
                          if ":" in line)
            return (int(fields["Absolute upper-left X"]) + int(fields["Width"]) // 2,
                    int(fields["Absolute upper-left Y"]) + int(fields["Height"]) // 2)

        (sx, sy), (tx, ty) = centre(source_window), centre(window)
        moves = ["mousemove", str(sx), str(sy), "mousedown", "1"]
        for step in range(1, 21):
            moves += ["sleep", "0.05", "mousemove", str(sx + (tx - sx) * step // 20), str(sy + (ty - sy) * step // 20)]
        moves += ["sleep", "0.5", "mouseup", "1"]
        since = time.time() * 1000
        self.display.run(["xdotool", *moves])
        time.sleep(3)
        self.assertEqual([r for r in server.requests() if r["path"] == "/dropped-link"], [],
                         "the drop navigated the window")
        # The page goes on refreshing and seeing alerts.
        self.assertTrue(page_polls(server, since + 2500))
        self.assert_alerts_seen(program, "Drop check")

    # ---- stopping ----------------------------------------------------------------------------

    def test_signals_stop_cleanly_with_status_0(self):
        self.start_server()
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signal.Signals(number).name):
                program = self.start_program()
                pid = program.client_pid()
                wait_for(lambda: len(process_tree(pid)) >= 3, 30, message="the browser's processes")
                processes = process_tree(program.process.pid)
                program.process.send_signal(number)
                self.assertEqual(program.process.wait(15), 0, self.diagnostics(program))
                wait_for(lambda: not {p for p in processes if p in process_tree(p)}, 10,
                         message="no process of the program left")
                # The program's own criticals; a web process cut off by its ending program may log
                # one of the engine's own on its way out.
                self.assertEqual([line for line in program.stderr().splitlines()
                                  if "CRITICAL" in line and "(WebKitWebProcess:" not in line], [])
                self.assertNotIn("the previous start ended", program.stderr())
                program.stop()

    def test_the_login_outlives_a_stop(self):
        server = self.start_server()
        for how in ("SIGTERM", "SIGINT"):
            with self.subTest(stop=how):
                value = f"login-{how}-{time.monotonic_ns()}"
                server.set_session_cookie(value)
                server.clear_requests()
                first = self.start_program()
                wait_for(lambda: page_polls(server), 30, interval=0.1, message="the client page")
                first.process.send_signal(getattr(signal, how))
                self.assertEqual(first.process.wait(15), 0)
                first.stop()

                server.set_session_cookie("")
                server.clear_requests()
                second = self.start_program()
                try:
                    request = wait_for(lambda: start_requests(server), 30, message="the next run's first request")[0]
                    self.assertIn(f"tessaly_session={value}", request["cookie"])
                finally:
                    # A copy left running would take the next launch over.
                    second.stop()


if __name__ == "__main__":
    unittest.main()

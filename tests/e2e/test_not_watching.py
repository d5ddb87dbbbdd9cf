"""The user sees when the client is not watching: the not-connected page shows the server, what
happened and a countdown; a longer outage changes the tray icon and raises one desktop notification,
both undone when the page is back. Runs on a private session bus (dbus-run-session), where the tests'
own StatusNotifierWatcher and notification service stand in for a desktop's."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import AlertServer, Display, Program, page_polls, wait_for  # noqa: E402

PORT = int(os.environ.get("CORLITH_ALERT_PORT", "48443"))
SPY_LIB = os.environ.get("CORLITH_GTK_TEXT_SPY_LIB", "")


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
        program = Program(self.display, home=self.home)
        if SPY_LIB:
            base = program.env
            program.env = lambda: {**base(), "LD_PRELOAD": SPY_LIB, "CORLITH_GTK_TEXT_SPY": self.spy_log}
        program.start()
        self.addCleanup(program.stop)
        return program

    def spy(self, what):
        try:
            with open(self.spy_log, encoding="utf-8") as f:
                return [line.rstrip("\n").split("\t", 1)[1] for line in f if line.startswith(what + "\t")]
        except FileNotFoundError:
            return []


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


if __name__ == "__main__":
    unittest.main()

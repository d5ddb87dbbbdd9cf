"""The page's web process dies: the page comes back and alerts are still seen."""

import os
import signal
import time
import unittest

from harness import ProgramCase, alert_line, page_polls, process_tree, wait_for


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return ""


class WebProcessCrash(ProgramCase):

    def test_alerts_are_seen_again_after_the_web_process_is_killed(self):
        web = [p for p in process_tree(self.program.process.pid) if command_name(p).startswith("WebKitWebProces")]
        self.assertTrue(web, "no web process found below the program")
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        killed_at = time.time() * 1000
        # The client page is loaded again and resumes its own refresh.
        wait_for(lambda: page_polls(self.server, since=killed_at), 30, interval=0.1,
                 message="the client page to be loaded again")
        self.assertTrue(self.program.alive(), self.diagnostics())
        since = time.monotonic()
        self.server.add_alert("Gas leak, Lab 2")
        self.program.wait_line(alert_line("Gas leak, Lab 2"), 6, after=since)


if __name__ == "__main__":
    unittest.main()

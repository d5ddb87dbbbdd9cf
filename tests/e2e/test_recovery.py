"""The page's web process dies: the page comes back and alerts are still seen; and what the alert page
keeps in its own storage stays across its reloads, the client's restores and a restart."""

import os
import signal
import time
import unittest
import urllib.parse

from harness import Program, ProgramCase, alert_line, page_polls, process_tree, wait_for


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return ""


def kill_web_processes(program):
    web = [p for p in process_tree(program.process.pid) if command_name(p).startswith("WebKitWebProces")]
    if not web:
        raise AssertionError("no web process found below the program")
    for pid in web:
        os.kill(pid, signal.SIGKILL)


class WebProcessCrash(ProgramCase):

    def test_alerts_are_seen_again_after_the_web_process_is_killed(self):
        kill_web_processes(self.program)
        killed_at = time.time() * 1000
        # The client page is loaded again and resumes its own refresh.
        wait_for(lambda: page_polls(self.server, since=killed_at), 30, interval=0.1,
                 message="the client page to be loaded again")
        self.assertTrue(self.program.alive(), self.diagnostics())
        since = time.monotonic()
        self.server.add_alert("Gas leak, Lab 2")
        self.program.wait_line(alert_line("Gas leak, Lab 2"), 6, after=since)


class PageStorage(ProgramCase):
    """The emulator's client page counts its own loads in its localStorage and sends the count with
    each refresh: a count that starts again at 1 is a page that lost what it stored."""

    program_per_test = True

    def latest_count(self, since):
        counts = [int(urllib.parse.parse_qs(r["query"].lstrip("?")).get("loads", ["0"])[0])
                  for r in page_polls(self.server, since)
                  if "tessaly.html" in urllib.parse.unquote(r["query"])]
        return counts[-1] if counts else None

    def count_after(self, since, previous, event):
        """Waits for the page loaded again after event, and returns its count, which must go on."""
        # The page from before may still refresh with its own count until it is replaced.
        count = wait_for(lambda: (c := self.latest_count(since)) not in (None, previous) and c, 60, interval=0.2,
                         message=f"the client page loaded again after {event}")
        self.assertGreater(count, previous, f"the page's storage was lost at {event}\n{self.diagnostics()}")
        return count

    def test_the_page_keeps_its_storage_across_reloads_restores_and_restarts(self):
        count = wait_for(lambda: self.latest_count(0), 30, interval=0.2, message="the page's count")

        since = time.time() * 1000
        self.server.eval("location.reload();", target="tessaly.html")
        count = self.count_after(since, count, "the page's own reload")

        # The client restores the page through an empty document once the server is back.
        self.server.go_away()
        wait_for(lambda: "the alert server does not answer" in self.program.stderr(), 30,
                 message="the client to see the server gone")
        since = time.time() * 1000
        self.server.come_back()
        count = self.count_after(since, count, "the client's restore")

        since = time.time() * 1000
        kill_web_processes(self.program)
        count = self.count_after(since, count, "a killed web process")

        first = self.program
        first.stop()
        since = time.time() * 1000
        self.program = Program(self.display, home=first.home).start()
        # The home goes with the program that now runs in it.
        first._own_home, self.program._own_home = False, True
        self.count_after(since, count, "a restart of the client")


if __name__ == "__main__":
    unittest.main()

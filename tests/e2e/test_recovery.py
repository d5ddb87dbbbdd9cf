"""The page's web process dies: the page comes back and alerts are still seen."""

import os
import signal
import time
import unittest

from harness import ProgramCase, alert_line, page_polls, wait_for


def descendants(pid):
    """Process ids below pid, read from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces; the parent id follows it.
        parents[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        children = [child for child, p in parents.items() if p == parent]
        found += children
        frontier += children
    return found


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return ""


class WebProcessCrash(ProgramCase):

    def test_alerts_are_seen_again_after_the_web_process_is_killed(self):
        web = [p for p in descendants(self.program.process.pid) if command_name(p).startswith("WebKitWebProces")]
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

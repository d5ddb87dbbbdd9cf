"""Every desk's state in the system log, as an administrator reads it with journalctl: each alert
received, the page not watched for 30 s and watched again, the client started again after a crash, and
the supervisor giving up. The journal is a real systemd-journald of the tests' own, in a private mount
namespace (tmpfs over its folders), so nothing reaches the machine's own journal. Run as a script, as
root, the file starts itself again under `unshare --mount`; otherwise it skips."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from harness import AlertServer, Display, Program, alert_line, page_polls, wait_for
from test_not_watching import NotificationService

PORT = int(os.environ.get("CORLITH_ALERT_PORT", "48443"))
SERVER = f"localhost:{PORT}"
JOURNALD = "/lib/systemd/systemd-journald"
JOURNAL_FOLDERS = ("/run/systemd", "/run/log", "/var/log/journal")
IDENTIFIER = "corlith-tessaly"
# What each kind is filtered by: its MESSAGE_ID.
ALERT_RECEIVED = "832b12d09f394df393d789b046c00034"
NOT_WATCHING = "b493366677a446a18998fbdb1cc56539"
WATCHING_AGAIN = "42b7eafe3fe94466be649b21170f5686"
CLIENT_RESTARTED = "c653a38c7ea2443e88c2a56c4ae2ec12"
SUPERVISOR_GAVE_UP = "ed931e0fc3e74f1682633191bdce6fb8"
INVOKE = ("try { report({value: await window.__ZARN__.core.invoke('alert_detected', {name: %s})}); } "
          "catch (e) { report({error: String(e)}); }")
FRAME = ("var f = document.createElement('iframe'); f.src = 'https://localhost:%d/hostile?%s'; "
         "await new Promise(function (done) { f.onload = done; document.body.appendChild(f); }); "
         "report('framed');")
# Run in another site's frame: it asks a server that is gone, over and over.
ASK_GONE = "setInterval(function () { fetch('https://localhost:%d/gone').catch(function () {}); }, 300); report(1);"


def mount_namespace():
    return os.readlink("/proc/self/ns/mnt")


def in_private_mount_namespace():
    """Whether this process runs in the namespace the file made for itself (below)."""
    left = os.environ.get("CORLITH_LEFT_MOUNT_NAMESPACE")
    return bool(left) and mount_namespace() != left


class Journal:
    """systemd-journald over empty tmpfs folders, and journalctl reading what it stored."""

    def start(self):
        for folder in JOURNAL_FOLDERS:
            os.makedirs(folder, exist_ok=True)
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", folder], check=True)
        self.process = subprocess.Popen([JOURNALD], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists("/run/systemd/journal/socket"), 15, message="journald's socket")
        return self

    def stop(self):
        harness.terminate(self.process)

    def entries(self, *matches):
        """Our entries, oldest first, as journalctl gives them (one JSON object each)."""
        result = subprocess.run(["journalctl", "--no-pager", "-o", "json", "-t", IDENTIFIER, *matches],
                                capture_output=True, text=True, timeout=30)
        return [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]

    def verbose(self, *matches):
        """What `journalctl -t corlith-tessaly -o verbose` shows."""
        return subprocess.run(["journalctl", "--no-pager", "-o", "verbose", "-t", IDENTIFIER, *matches],
                              capture_output=True, text=True, timeout=30).stdout

    def wait(self, message_id, count=1, timeout=15, **fields):
        def found():
            entries = [e for e in self.entries(f"MESSAGE_ID={message_id}")
                       if all(e.get(k) == v for k, v in fields.items())]
            return entries if len(entries) >= count else None
        return wait_for(found, timeout, interval=0.2, message=f"{count} journal entries {message_id} {fields}")


@unittest.skipUnless(os.path.exists(JOURNALD) and in_private_mount_namespace(),
                     "needs root in a private mount namespace: run this file as a script, as root")
class SystemLog(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.journal = Journal().start()
        # A test that takes the journal away starts a new one.
        cls.addClassCleanup(lambda: cls.journal.stop())
        cls.display = Display()
        cls.addClassCleanup(cls.display.stop)
        cls.display.start()
        cls.server = AlertServer().start()
        cls.addClassCleanup(cls.server.stop)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corlith-system-log-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.server.set_failure("none")
        self.program = Program(self.display, home=self.home)
        self.addCleanup(self.program.stop)
        self.program.start()
        self.client = self.program.client_pid()
        self.display.wait_window(pid=self.client)
        wait_for(lambda: page_polls(self.server), 30, interval=0.1, message="the client page")

    def new_client(self, old_clients, timeout):
        """The pid of a client the supervisor started that is not one of old_clients."""
        def started():
            client = harness.client_of(self.program.process.pid)
            return client if client and client not in old_clients else None
        return wait_for(started, timeout, message="the client started again")

    def diagnostics(self):
        return "stdout: %r\nstderr: %s" % (self.program.output(), self.program.stderr()[-3000:])

    def assert_one_entry(self, entry, message, priority, **fields):
        """The fields an administrator filters on, and the message as shown."""
        self.assertEqual(entry["MESSAGE"], message)
        self.assertEqual(entry["PRIORITY"], priority)
        self.assertEqual(entry["SYSLOG_IDENTIFIER"], IDENTIFIER)
        for key, value in fields.items():
            self.assertEqual(entry.get(key), value, key)

    def test_alerts_received_and_only_from_the_alert_servers_pages(self):
        since = time.monotonic()
        self.server.add_alert("Fire alarm, Building C")
        self.addCleanup(self.server.remove_alert, "Fire alarm, Building C")
        self.program.wait_line(alert_line("Fire alarm, Building C"), 15, after=since)
        entry, = self.journal.wait(ALERT_RECEIVED, ALERT_NAME="Fire alarm, Building C")
        self.assert_one_entry(entry, f"Alert received from {SERVER}: Fire alarm, Building C", "5",
                              ALERT_SERVER=SERVER, _PID=str(self.client))

        # Control characters are replaced as on standard output, whose line stays byte for byte.
        page = self.server.run_in_page(INVOKE % json.dumps("Line one\nLine two\u0007\u2028end"))
        self.assertEqual(page["value"], {"value": None})
        self.assertIn("[VigiloGuard] Alert: Line one Line two  end", self.program.output())
        entry, = self.journal.wait(ALERT_RECEIVED, ALERT_NAME="Line one Line two  end")
        self.assertEqual(entry["MESSAGE"], f"Alert received from {SERVER}: Line one Line two  end")

        # Another site's frame inside the alert page is refused by the origin check, and nothing of it
        # reaches the log.
        tag = f"log{time.monotonic_ns()}"
        self.server.run_in_page(FRAME % (self.server.alt_port, tag))
        refused = self.server.run_in_page(INVOKE % json.dumps("Forged by a frame"), target=f"hostile?{tag}")
        self.assertEqual(refused["value"], {"error": "Command alert_detected not allowed by ACL"})
        time.sleep(1)
        self.assertEqual([e for e in self.journal.entries() if "Forged" in json.dumps(e)], [])
        self.assertEqual(len(self.journal.entries(f"_PID={self.client}")), 2)
        print("\n" + self.journal.verbose(f"MESSAGE_ID={ALERT_RECEIVED}", "-n", "1"), flush=True)

    def test_not_watching_after_30_s_with_the_reason_and_watching_again(self):
        before = self.journal.entries()
        self.server.set_failure("status", 502)
        # The client notices at its next load or poll of the page; the 30 s count from there.
        wait_for(lambda: "not connected to the alert server" in self.program.stderr(), 60,
                 message="the first failure")
        failed_at = time.monotonic()
        entry, = self.journal.wait(NOT_WATCHING, timeout=45, _PID=str(self.client))
        self.assertGreater(time.monotonic() - failed_at, 29, "logged before 30 s without a connection")
        self.assert_one_entry(
            entry,
            f"Not watching for alerts from {SERVER} for 30 s: The server answered with an error (HTTP 502).",
            "4", ALERT_SERVER=SERVER, _PID=str(self.client))
        self.assertEqual(self.journal.entries(f"MESSAGE_ID={WATCHING_AGAIN}", f"_PID={self.client}"), [])

        self.server.set_failure("none")
        entry, = self.journal.wait(WATCHING_AGAIN, timeout=45, _PID=str(self.client))
        self.assertRegex(entry["MESSAGE"],
                         rf"^Watching for alerts from {SERVER} again, after (\d+ min )?\d+ s not watching$")
        self.assertEqual((entry["PRIORITY"], entry["ALERT_SERVER"]), ("5", SERVER))
        # One line for the start, one for the end: the retries in between write none.
        self.assertEqual(len(self.journal.entries()) - len(before), 2)
        print("\n" + self.journal.verbose(f"MESSAGE_ID={NOT_WATCHING}", "-n", "1") +
              self.journal.verbose(f"MESSAGE_ID={WATCHING_AGAIN}", "-n", "1"), flush=True)

    def test_a_server_gone_while_its_page_is_shown_is_noticed_and_the_page_loaded_afresh(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a private session bus: run under dbus-run-session")
        self.display.start_tray()
        self.addCleanup(harness.terminate, self.display.tray)
        notifications = NotificationService(self.display)
        self.addCleanup(notifications.stop)
        # A page whose feed dies with the server: only a fresh load brings it back.
        self.server.set_feed("dies")
        self.addCleanup(self.server.set_feed, "lives")
        reloaded = time.time() * 1000
        self.server.eval("location.reload()", "tessaly.html")
        wait_for(lambda: [r for r in self.server.requests()
                          if r["path"] == "/PinPoint/tessaly.html" and r["time"] >= reloaded], 30,
                 interval=0.2, message="the client page loaded again")
        # Two frames of another site: one whose own server is gone, one whose server keeps answering.
        tag = f"gone{time.monotonic_ns()}"
        self.server.run_in_page(FRAME % (self.server.alt_port, tag))
        self.server.run_in_page(ASK_GONE % harness.free_port(), target=f"hostile?{tag}")
        self.server.run_in_page(FRAME % (self.server.alt_port, "answers"))
        # A frame's failures elsewhere do not count: while the page's own requests succeed the client
        # asks the alert server nothing of its own.
        since = time.time() * 1000
        time.sleep(3)
        self.assertEqual([r for r in self.server.requests() if r["method"] == "HEAD" and r["time"] >= since], [])
        self.assertNotIn("does not answer", self.program.stderr())
        before = len(self.journal.entries())

        self.server.go_away()
        gone = time.monotonic()
        reason = "The alert server does not answer (connection refused)"
        wait_for(lambda: reason[0].lower() + reason[1:] in self.program.stderr(), 30, interval=0.2,
                 message="the client noticing the server gone")
        noticed = time.monotonic() - gone
        entry, = self.journal.wait(NOT_WATCHING, timeout=30 + 30 + 10, _PID=str(self.client))
        self.assert_one_entry(entry, f"Not watching for alerts from {SERVER} for 30 s: {reason}", "4",
                              ALERT_SERVER=SERVER, _PID=str(self.client))
        (_, notice), = wait_for(lambda: notifications.seen("notify"), 30 + 60 + 15 - (time.monotonic() - gone),
                                message="the notification")
        self.assertIn("Alerts cannot reach this computer until the alert server answers again", notice["body"])

        name = f"Posted while away {time.monotonic_ns()}"
        self.addCleanup(self.server.remove_alert, name)
        self.server.come_back([name])
        back = time.monotonic()
        logged = self.program.wait_line(alert_line(name), 20, after=back) - back
        self.assertIn("the alert server answers again: loading the alert page afresh", self.program.stderr())
        self.journal.wait(WATCHING_AGAIN, timeout=10, _PID=str(self.client))
        wait_for(lambda: notifications.seen("close"), 10, message="the notification withdrawn")
        self.assertEqual(len(self.journal.entries()) - before, 3, self.journal.entries()[before:])
        print(f"\nnoticed {noticed:.1f} s after the server went; alert logged {logged:.1f} s after it came back",
              flush=True)

    def test_restarts_by_the_supervisor_and_giving_up(self):
        supervisor = str(self.program.process.pid)
        clients = {self.client}
        client = self.client
        for death in range(1, 6):
            os.kill(client, signal.SIGKILL)
            if death < 5:
                # Back-off: 1, 2, 4, 8 s.
                client = self.new_client(clients, 8 + 15)
                clients.add(client)
                entries = self.journal.wait(CLIENT_RESTARTED, count=death, _PID=supervisor)
                self.assert_one_entry(entries[-1], "The client was started again after it was killed by signal 9 "
                                                   "(SIGKILL)", "4")
                self.assertNotIn("ALERT_SERVER", entries[-1])
                # The next client is up (its window shown) before it is killed in turn.
                self.display.wait_window(pid=client)
        self.assertEqual(self.program.process.wait(10), 128 + signal.SIGKILL, self.diagnostics())
        entry, = self.journal.wait(SUPERVISOR_GAVE_UP, _PID=supervisor)
        self.assert_one_entry(entry, "The client ended abnormally 5 times within 10 minutes and is not started "
                                     "again; alerts are not shown on this computer until it is started anew", "3")
        print("\n" + self.journal.verbose(f"MESSAGE_ID={CLIENT_RESTARTED}", "-n", "1") +
              self.journal.verbose(f"MESSAGE_ID={SUPERVISOR_GAVE_UP}", "-n", "1"), flush=True)

    def test_where_no_journal_runs_nothing_is_sent_and_nothing_said(self):
        self.journal.stop()
        os.remove("/run/systemd/journal/socket")
        try:
            before = self.program.stderr()
            since = time.monotonic()
            self.server.add_alert("No journal here")
            self.program.wait_line(alert_line("No journal here"), 15, after=since)
            time.sleep(1)
            self.assertTrue(self.program.alive())
            # The engine may have its own say meanwhile; the client and its supervisor say nothing.
            said = self.program.stderr()[len(before):]
            self.assertNotIn("corlith-tessaly", said)
            self.assertNotIn("journal", said.lower())
        finally:
            self.server.remove_alert("No journal here")
            type(self).journal = Journal()
            for folder in JOURNAL_FOLDERS:
                subprocess.run(["umount", folder], check=False)
            self.journal.start()
        self.assertEqual([e for e in self.journal.entries() if "No journal here" in json.dumps(e)], [])


if __name__ == "__main__":
    if os.geteuid() == 0 and "CORLITH_LEFT_MOUNT_NAMESPACE" not in os.environ:
        # journald's folders are mounted over in a namespace of the tests' own, never the machine's.
        os.environ["CORLITH_LEFT_MOUNT_NAMESPACE"] = mount_namespace()
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable,
                              os.path.abspath(__file__), *sys.argv[1:]])
    unittest.main(verbosity=2)

"""The supervisor under Wine: it starts the client beside it again after an abnormal end, and not after
it ends with 0 (Quit, logout, handover) or 1 (a fatal start-up failure). A test child stands in for the
client under the client's name, beside a copy of the supervisor."""

import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_harness import (CLIENT_PROGRAM, EVENT_LOG_TRACE, PROGRAM, WineCase, event_log_records,  # noqa: E402
                          read_text, wait_for, windows_path)

SUPERVISED_CHILD = os.environ.get("CORLITH_SUPERVISED_CHILD", "")
ACCESS_VIOLATION = 0xC0000005
GIVE_UP_TEXT = ("Corlith Tessaly has stopped.\n\nThe client ended unexpectedly 5 times within 10 minutes and is "
                "not started again. Alerts are not shown on this computer until it is started anew.")
GIVE_UP_LINE = ("corlith-tessaly: the client ended abnormally 5 times within 10 minutes and is not started "
                "again; alerts are not shown until it is started anew\n")
TRACE = {"WINEDEBUG": EVENT_LOG_TRACE}


def restarted(how):
    """The Event Log record of a restart, as the supervisor reports it."""
    return {"source": "Corlith Tessaly", "type": "warning", "id": 1004, "strings": [how]}


class Supervisor(WineCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corlith-supervisor-", dir=self.wine.scratch)
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.supervisor = os.path.join(self.folder, "corlith-tessaly.exe")
        shutil.copy(PROGRAM, self.supervisor)
        shutil.copy(SUPERVISED_CHILD, os.path.join(self.folder, "corlith-tessaly-client.exe"))

    def test_restarts_only_after_an_abnormal_end(self):
        # (the statuses each start ends with, the starts expected, the supervisor's status); each
        # restart is an event in the Application log, saying how the client before it ended.
        cases = [
            ([0], 1, 0, []),
            ([1], 1, 1, []),
            ([3, 0], 2, 0, ["it ended with status 3"]),
            ([ACCESS_VIOLATION, 1], 2, 1, ["it ended with status 0xC0000005"]),
            ([ACCESS_VIOLATION, 7, 0], 3, 0, ["it ended with status 0xC0000005", "it ended with status 7"]),
        ]
        for statuses, starts, status, restarts in cases:
            with self.subTest(statuses=statuses):
                log = os.path.join(self.folder, f"starts-{len(statuses)}-{statuses[0]}.log")
                launch = self.wine.launch(self.supervisor, windows_path(log), *map(str, statuses), env=TRACE)
                self.assertEqual(launch.wait(60), status, launch.stderr())
                with open(log) as f:
                    self.assertEqual(f.read().count("started"), starts)
                self.assertEqual(event_log_records(launch.stderr()), [restarted(how) for how in restarts])

    def message_box(self):
        found = self.wine.windows(**{"class": "#32770", "title": "Corlith Tessaly", "visible": True})
        return found[0] if found else None

    def test_gives_up_after_five_abnormal_ends_and_says_so_on_screen(self):
        log = os.path.join(self.folder, "starts.log")
        # Back-off 1, 2, 4 and 8 s between the five.
        launch = self.wine.launch(self.supervisor, windows_path(log), str(ACCESS_VIOLATION), env=TRACE)
        # Nobody reads the standard error of a program started at logon: a message box tells the user.
        box = wait_for(self.message_box, 90, message="the message box")
        texts = [c["text"] for c in self.wine.children(box["hwnd"]) if c["class"] == "Static"]
        self.assertIn(GIVE_UP_TEXT, texts)
        self.assertIsNone(launch.status())
        self.wine.xdotool("windowactivate", "--sync", self.wine.x_window("Corlith Tessaly"))
        self.wine.xdotool("key", "Return")
        self.assertEqual(launch.wait(30), ACCESS_VIOLATION)
        with open(log) as f:
            self.assertEqual(f.read().count("started"), 5)
        self.assertIn(GIVE_UP_LINE, launch.stderr())
        records = event_log_records(launch.stderr())
        self.assertEqual(records[:4], [restarted("it ended with status 0xC0000005")] * 4)
        gave_up = {"source": "Corlith Tessaly", "type": "error", "id": 1005, "strings": ["5", "10"]}
        self.assertEqual(records[4:], [gave_up])
        # As Event Viewer shows them, from the client's message table.
        texts = [self.wine.probe("event", windows_path(CLIENT_PROGRAM), r["id"], *r["strings"])[0]["text"]
                 for r in (records[0], gave_up)]
        self.assertEqual([text.rstrip("\r\n") for text in texts],
                         ["The client was started again after it ended with status 0xC0000005",
                          "The client ended abnormally 5 times within 10 minutes and is not started again; "
                          "alerts are not shown on this computer until it is started anew"])

    def test_a_client_that_cannot_be_started_is_tried_again(self):
        """A start that fails (here: no client beside the supervisor) is retried on the back-off."""
        client = os.path.join(self.folder, "corlith-tessaly-client.exe")
        os.remove(client)
        log = os.path.join(self.folder, "starts.log")
        launch = self.wine.launch(self.supervisor, windows_path(log), "0")
        wait_for(lambda: "cannot start the client" in launch.stderr(), 60, message="the failed start")
        time.sleep(1)
        self.assertIsNone(launch.status(), launch.stderr())
        shutil.copy(SUPERVISED_CHILD, client)
        self.assertEqual(launch.wait(60), 0, launch.stderr())
        with open(log) as f:
            self.assertEqual(f.read().count("started"), 1)

    def test_what_an_ended_client_left_behind_goes_before_the_next_start(self):
        """Each start has a job of its own: what the previous client left running (as its browser's
        processes may) ends with that client's job when the next client starts."""
        log = os.path.join(self.folder, "starts.log")
        lingering = log + ".linger"
        launch = self.wine.launch(self.supervisor, windows_path(log), "linger", "hang", "0")
        wait_for(lambda: os.path.exists(lingering), 60, message="the left-behind process to start")
        wait_for(lambda: read_text(log).count("started") == 2, 60, message="the second client")
        open(lingering + ".release", "w").close()
        time.sleep(3)
        self.assertNotIn("released", read_text(lingering))
        open(log + ".release", "w").close()
        self.assertEqual(launch.wait(60), 0, launch.stderr())

    def test_nothing_is_restarted_while_the_session_ends(self):
        """Once the session is ending, a client that ends, however it ends, is not started again."""
        log = os.path.join(self.folder, "starts.log")
        launch = self.wine.launch(self.supervisor, windows_path(log), "hang")
        wait_for(lambda: os.path.exists(log), 60, message="the client to start")
        # Windows tells every top-level window, hidden ones too; the supervisor has only a hidden one.
        windows = wait_for(lambda: [w for w in self.wine.probe("windows") if w["class"] == "CorlithSupervisorSession"],
                           30, message="the supervisor's window")
        self.wine.probe("endsession", windows[0]["hwnd"])
        # The client ends only now, with a status that would otherwise be restarted.
        open(log + ".release", "w").close()
        self.assertEqual(launch.wait(30), 3)
        with open(log) as f:
            self.assertEqual(f.read().count("started"), 1)


if __name__ == "__main__":
    unittest.main()

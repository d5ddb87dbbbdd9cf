"""The supervisor under Wine: it starts the client beside it again after an abnormal end, and not after
it ends with 0 (Quit, logout, handover) or 1 (a fatal start-up failure). A test child stands in for the
client under the client's name, beside a copy of the supervisor."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_harness import (CLIENT_PROGRAM, EVENT_LOG_TRACE, PROGRAM, WineCase, event_log_records,  # noqa: E402
                          windows_path)

SUPERVISED_CHILD = os.environ.get("CORLITH_SUPERVISED_CHILD", "")
ACCESS_VIOLATION = 0xC0000005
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

    def test_gives_up_after_five_abnormal_ends(self):
        log = os.path.join(self.folder, "starts.log")
        # Back-off 1, 2, 4 and 8 s between the five.
        launch = self.wine.launch(self.supervisor, windows_path(log), str(ACCESS_VIOLATION), env=TRACE)
        self.assertEqual(launch.wait(90), ACCESS_VIOLATION)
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


if __name__ == "__main__":
    unittest.main()

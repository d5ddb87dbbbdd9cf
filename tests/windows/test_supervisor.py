"""The supervisor under Wine: it starts the client beside it again after an abnormal end, and not after
it ends with 0 (Quit, logout, handover) or 1 (a fatal start-up failure). A test child stands in for the
client under the client's name, beside a copy of the supervisor."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_harness import PROGRAM, WineCase, windows_path  # noqa: E402

SUPERVISED_CHILD = os.environ.get("CORLITH_SUPERVISED_CHILD", "")
ACCESS_VIOLATION = 0xC0000005
GIVE_UP_LINE = ("corlith-tessaly: the client ended abnormally 5 times within 10 minutes and is not started "
                "again; alerts are not shown until it is started anew\n")


class Supervisor(WineCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="corlith-supervisor-", dir=self.wine.scratch)
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.supervisor = os.path.join(self.folder, "corlith-tessaly.exe")
        shutil.copy(PROGRAM, self.supervisor)
        shutil.copy(SUPERVISED_CHILD, os.path.join(self.folder, "corlith-tessaly-client.exe"))

    def test_restarts_only_after_an_abnormal_end(self):
        # (the statuses each start ends with, the starts expected, the supervisor's status)
        cases = [
            ([0], 1, 0),
            ([1], 1, 1),
            ([3, 0], 2, 0),
            ([ACCESS_VIOLATION, 1], 2, 1),
            ([ACCESS_VIOLATION, 7, 0], 3, 0),
        ]
        for statuses, starts, status in cases:
            with self.subTest(statuses=statuses):
                log = os.path.join(self.folder, f"starts-{len(statuses)}-{statuses[0]}.log")
                launch = self.wine.launch(self.supervisor, windows_path(log), *map(str, statuses))
                self.assertEqual(launch.wait(60), status, launch.stderr())
                with open(log) as f:
                    self.assertEqual(f.read().count("started"), starts)

    def test_gives_up_after_five_abnormal_ends(self):
        log = os.path.join(self.folder, "starts.log")
        # Back-off 1, 2, 4 and 8 s between the five.
        launch = self.wine.launch(self.supervisor, windows_path(log), str(ACCESS_VIOLATION))
        self.assertEqual(launch.wait(90), ACCESS_VIOLATION)
        with open(log) as f:
            self.assertEqual(f.read().count("started"), 5)
        self.assertIn(GIVE_UP_LINE, launch.stderr())


if __name__ == "__main__":
    unittest.main()

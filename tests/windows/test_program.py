"""The real program under Wine, where no WebView2 Runtime exists: it tells the user so in the
runtime-missing task dialog and, once that is dismissed, ends with a failure status and its fatal
message; while the dialog is up, the single-instance lock is held and every later launch hands over and
ends with 0."""

import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_harness import IDENTIFIER, PROGRAM, WineCase, read_text, wait_for, windows_path  # noqa: E402

SUPERVISED_CHILD = os.environ.get("CORLITH_SUPERVISED_CHILD", "")

DOWNLOAD_PAGE = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
DIALOG_CONTENT = (
    "Could not find the WebView2 Runtime.\n"
    "\n"
    f'Make sure it is installed or download it from <a href="{DOWNLOAD_PAGE}">{DOWNLOAD_PAGE}</a>\n'
    "\n"
    "You may have it installed on another user account, but it is not available for this one.\n")
FATAL_LINE = "error while setting up the application: the WebView2 Runtime is not installed\n"
SS_ICON = 0x3
SS_TYPEMASK = 0x1F


class RuntimeMissing(WineCase):
    def dialogs(self):
        return self.wine.windows(title="Error", visible=True)

    def copies(self):
        """Running copies, counted by their single-instance message windows."""
        return self.wine.windows(**{"class": f"{IDENTIFIER}-sic", "title": f"{IDENTIFIER}-siw"})

    def test_dialog_later_launches_and_dismissal(self):
        first = self.wine.launch(PROGRAM)
        dialog = wait_for(self.dialogs, 60, message="the runtime-missing dialog")[0]
        self.assertEqual(dialog["class"], "#32770")
        # No owner, and no main window on screen at any point.
        self.assertFalse(self.wine.windows(**{"class": "ZarnWindow", "visible": True}))

        children = self.wine.children(dialog["hwnd"])
        links = [c for c in children if c["class"] == "SysLink"]
        self.assertEqual([link["text"] for link in links], [DIALOG_CONTENT])
        self.assertEqual([c["text"] for c in children if c["class"] == "Button"], ["OK"])
        icons = [c for c in children if c["class"] == "Static" and c["style"] & SS_TYPEMASK == SS_ICON]
        self.assertEqual(len(icons), 1, children)

        with self.subTest("a second launch, with arguments, hands over and ends with 0"):
            second = self.wine.launch(PROGRAM, "--some", "argument")
            self.assertEqual(second.wait(60), 0)
            self.assertEqual(second.stdout(), "")
            self.assertEqual(len(self.dialogs()), 1)

        with self.subTest("ten launches at once leave one copy"):
            launches = [self.wine.launch(PROGRAM) for _ in range(10)]
            self.assertEqual([launch.wait(120) for launch in launches], [0] * 10)
            self.assertEqual(len(self.copies()), 1)
            self.assertEqual(len(self.dialogs()), 1)

        # Return ends a task dialog under Wine (Escape does not).
        window = wait_for(lambda: self.wine.x_window("Error"), 30, message="the dialog's X window")
        self.wine.xdotool("windowactivate", "--sync", window)
        wait_for(lambda: self.wine.windows(title="Error", foreground=True), 30,
                 message="the dialog to take the focus")
        self.wine.xdotool("key", "Return")
        self.assertEqual(first.wait(30), 1)
        self.assertEqual(first.stderr(), FATAL_LINE)
        self.assertEqual(first.stdout(), "")
        self.assertFalse(self.copies())

    def test_the_download_link_opens_a_browser_that_outlives_the_program(self):
        """The program ends right after the dialog, and with it its job; the user's browser opened on the
        link is not part of that job and stays. A stand-in browser is the prefix's https handler."""
        browser = os.path.join(self.wine.scratch, "browser.exe")
        shutil.copy(SUPERVISED_CHILD, browser)
        log = os.path.join(self.wine.scratch, "browser.log")
        self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
        key = r"HKLM\Software\Classes\https\shell\open\command"
        original = re.search(r"REG_SZ\s+(.*)", self.wine.run(["reg", "query", key, "/ve"]).stdout).group(1).strip()
        self.addCleanup(self.wine.run, ["reg", "add", key, "/ve", "/d", original, "/f"])
        # It writes "started" when it opens, and "released" when told to end.
        command = f'"{windows_path(browser)}" "{windows_path(log)}" hang "%1"'
        self.assertEqual(self.wine.run(["reg", "add", key, "/ve", "/d", command, "/f"]).returncode, 0)

        first = self.wine.launch(PROGRAM)
        wait_for(self.dialogs, 60, message="the runtime-missing dialog")
        window = wait_for(lambda: self.wine.x_window("Error"), 30, message="the dialog's X window")
        self.wine.xdotool("windowactivate", "--sync", window)
        wait_for(lambda: self.wine.windows(title="Error", foreground=True), 30,
                 message="the dialog to take the focus")
        # Tab reaches the link, Return follows it.
        self.wine.xdotool("key", "Tab")
        self.wine.xdotool("key", "Return")
        wait_for(lambda: "started" in read_text(log), 30, message="the browser to open")
        self.wine.xdotool("key", "Tab")
        self.wine.xdotool("key", "Return")
        self.assertEqual(first.wait(30), 1)
        open(log + ".release", "w").close()
        wait_for(lambda: "released" in read_text(log), 15, message="the browser, still running, to end")

    def test_ten_launches_at_once_from_nothing_leave_one_copy(self):
        # Every launch races the first copy between taking its lock and opening its message window.
        launches = [self.wine.launch(PROGRAM) for _ in range(10)]
        wait_for(self.dialogs, 60, message="the runtime-missing dialog")
        wait_for(lambda: sum(launch.status() == 0 for launch in launches) == 9, 120,
                 message="nine launches to hand over")
        self.assertEqual(len(self.copies()), 1)
        self.assertEqual(len(self.dialogs()), 1)
        window = wait_for(lambda: self.wine.x_window("Error"), 30, message="the dialog's X window")
        self.wine.xdotool("windowactivate", "--sync", window)
        wait_for(lambda: self.wine.windows(title="Error", foreground=True), 30,
                 message="the dialog to take the focus")
        self.wine.xdotool("key", "Return")
        self.assertEqual(sorted(launch.wait(30) for launch in launches), [0] * 9 + [1])


if __name__ == "__main__":
    unittest.main()

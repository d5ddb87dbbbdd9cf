"""A fresh start: the window, the redirect kept out of the top level, the data folder."""

import os
import stat
import unittest

from harness import (Display, ProgramCase, Program, alert_line, page_polls, wait_for)


class FreshStart(ProgramCase):

    def test_one_window_with_title_and_inner_size(self):
        windows = self.display.find_windows(pid=self.program.process.pid)
        self.assertEqual(windows, [self.window])
        self.assertTrue(self.display.is_viewable(self.window))
        self.assertEqual(self.display.geometry(self.window), (1200, 1000))

    def test_redirect_is_cancelled_and_the_page_runs_in_a_full_window_frame(self):
        loads = [r["path"] for r in self.server.requests() if r["path"] in ("/ha", "/PinPoint/tessaly.html")]
        # The window asks for /ha; the server's redirect to the page file is refused at the top level,
        # the top document becomes a frame on /ha, and only the frame follows the redirect.
        self.assertEqual(loads[:3], ["/ha", "/ha", "/PinPoint/tessaly.html"], self.diagnostics())
        page = self.server.run_in_page(
            "report({framed: window.top !== window, href: location.href})")
        self.assertEqual(page["value"], {"framed": True,
                                         "href": self.server.url("/PinPoint/tessaly.html")})

    def test_monitor_in_the_frame_announces_an_alert(self):
        self.server.add_alert("Start check")
        self.program.wait_line(alert_line("Start check"), 6)
        self.server.remove_alert("Start check")


class DataFolder(ProgramCase):

    def test_data_folder_is_private_and_reused(self):
        folder = os.path.join(self.program.data_home, "org.corlith.vigilo")
        info = os.stat(folder)
        self.assertTrue(stat.S_ISDIR(info.st_mode))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o700)
        wait_for(lambda: os.listdir(folder), 10, message="the browser profile in the data folder")
        marker = os.path.join(folder, "kept-between-runs")
        open(marker, "w").close()

        # A second run in the same home, with arguments it ignores, uses the same folder as it is.
        self.program.stop()
        second = Program(self.display, home=self.program.home).start(["--unknown", "argument"])
        try:
            self.display.wait_window(pid=second.process.pid)
            wait_for(lambda: page_polls(self.server), 30, message="the client page")
            again = os.stat(folder)
            self.assertEqual(again.st_ino, info.st_ino)
            self.assertEqual(stat.S_IMODE(again.st_mode), 0o700)
            self.assertTrue(os.path.exists(marker))
            self.assertTrue(second.alive(), second.stderr())
        finally:
            second.stop()


class TestBuildKeepsItsServer(ProgramCase):
    """This build trusts the emulator's certificate, so it must never be pointed elsewhere: a setting an
    administrator made at install (here a root-owned file naming another server, and a bad value at
    that) is not even read."""

    SETTING = "/etc/corlith-tessaly/alert-server"

    @classmethod
    def setUpClass(cls):
        folder = os.path.dirname(cls.SETTING)
        if os.geteuid() != 0:
            raise unittest.SkipTest("writing under /etc needs root")
        if os.path.exists(folder):
            raise unittest.SkipTest(f"{folder} exists on this machine already; not touching it")
        os.makedirs(folder, 0o755)
        with open(cls.SETTING, "w") as f:
            f.write("https://elsewhere.example\n")
        os.chmod(cls.SETTING, 0o644)
        try:
            super().setUpClass()
        except BaseException:
            cls.remove_setting()
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.remove_setting()

    @classmethod
    def remove_setting(cls):
        os.remove(cls.SETTING)
        os.rmdir(os.path.dirname(cls.SETTING))

    def test_the_compiled_in_server_is_watched_and_the_setting_is_not_read(self):
        # setUpClass waited for the client page on the emulator: the compiled-in server.
        self.assertTrue(self.program.alive(), self.diagnostics())
        self.assertNotIn("alert-server", self.program.stderr())
        self.assertNotIn("elsewhere", self.program.stderr())


if __name__ == "__main__":
    unittest.main()


class FatalStart(unittest.TestCase):
    """Start-up failures end the process with one line on standard error and a failure status."""

    def run_program(self, display, prepare=lambda program: None):
        program = Program(display)
        try:
            prepare(program)
            program.start()
            status = program.process.wait(60)
            return status, program.stderr(), program.output()
        finally:
            program.cleanup()

    def test_no_display(self):
        class NoDisplay:
            def env(self):
                env = dict(os.environ)
                env.pop("DISPLAY", None)
                env.pop("WAYLAND_DISPLAY", None)
                return env
        status, stderr, stdout = self.run_program(NoDisplay())
        self.assertNotEqual(status, 0)
        self.assertEqual(stderr.splitlines(), ["error while running the application: cannot open the X11 display"])
        self.assertEqual(stdout, [])

    def test_data_folder_cannot_be_created(self):
        display = Display().start(window_manager=False)
        try:
            def block_data_folder(program):
                # A file where the user's data folder should be: the browser's folder cannot be made.
                os.makedirs(os.path.dirname(program.data_home), exist_ok=True)
                open(program.data_home, "w").close()
            status, stderr, stdout = self.run_program(display, block_data_folder)
        finally:
            display.stop()
        # Not one of the failures that end the client for good (no runtime, no display, a bad setting):
        # it may pass (a full disk), so the client ends with 2 and its supervisor starts it again, on its
        # back-off, until it gives up.
        self.assertEqual(status, 2, stderr)
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 6, stderr)
        for line in lines[:5]:
            self.assertTrue(line.startswith("error while setting up the application: "
                                            "cannot create the browser data folder "), stderr)
        self.assertIn("is not started again", lines[5])
        self.assertEqual(stdout, [])

"""The program's life in a user session, seen from outside: its icon in an XEmbed tray (trayer) and
the icon's menu, Quit, and one copy per user however it is launched again. Windows and icons are
observed through xwininfo, xprop and xdotool; clicks and keys are xdotool's."""

import fcntl
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import process_tree, wait_for  # noqa: E402

PRODUCT_NAME = "Corlith Tessaly Web Client"
IDENTIFIER = "org.corlith.vigilo"
HANDOFF_TAG = 1542
MAX_HANDOFF_DATA = 64 * 1024
# Built beside the tests: records the texts the program hands GTK for its tooltip and menu items.
TEXT_SPY = os.environ.get("CORLITH_GTK_TEXT_SPY_LIB", "")


def x_tree(display):
    """Every window under the root as (id, ancestors' ids, the rest of xwininfo's line)."""
    out = display.run(["xwininfo", "-root", "-tree"])
    stack, windows = [], []
    for line in out.splitlines():
        stripped = line.lstrip()
        if not stripped.startswith("0x"):
            continue
        depth = len(line) - len(stripped)
        while stack and stack[-1][0] >= depth:
            stack.pop()
        wid = int(stripped.split()[0], 16)
        windows.append((wid, [w for _, w, _ in stack], stripped))
        stack.append((depth, wid, stripped))
    return windows


def is_viewable(display, window):
    return display.is_viewable(window)


def tray_icons(display):
    """The icons trayer holds: viewable XEmbed clients somewhere inside trayer's own windows."""
    windows = x_tree(display)
    trayer = {wid for wid, _, text in windows if '"trayer"' in text}
    return [wid for wid, ancestors, _ in windows
            if wid not in trayer and trayer.intersection(ancestors) and display.is_viewable(wid)
            and "_XEMBED_INFO(" in display.run(["xprop", "-id", str(wid), "_XEMBED_INFO"], check=False)]


def window_pid(display, window):
    out = display.run(["xprop", "-id", str(window), "_NET_WM_PID"], check=False)
    return int(out.split("=")[1]) if "=" in out else None


def main_windows(display):
    """The program's normal windows titled as the main window (hidden ones included)."""
    return [w for w in display.find_windows()
            if f'WM_NAME(STRING) = "{harness.WINDOW_TITLE}"' in display.run(["xprop", "-id", str(w), "WM_NAME"], check=False)
            and window_type(display, w) == "_NET_WM_WINDOW_TYPE_NORMAL"]


def window_type(display, window):
    out = display.run(["xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE"], check=False)
    return out.split("=")[1].strip() if "=" in out else ""


def popups(display, pid, kind):
    """Viewable top-level windows of pid whose type is kind, e.g. _NET_WM_WINDOW_TYPE_TOOLTIP."""
    return [wid for wid, ancestors, _ in x_tree(display)
            if not ancestors and display.is_viewable(wid) and window_pid(display, wid) == pid
            and window_type(display, wid) == kind]


def icon_centre(display, icon):
    fields = dict(line.strip().split(":", 1) for line in display.run(["xwininfo", "-id", str(icon)]).splitlines()
                  if ":" in line)
    x = int(fields["Absolute upper-left X"]) + int(fields["Width"]) // 2
    y = int(fields["Absolute upper-left Y"]) + int(fields["Height"]) // 2
    return x, y


def alive(pids):
    return {p for p in pids if p in process_tree(p)}


def frame(data, tag=HANDOFF_TAG, length=None):
    return struct.pack("=II", tag, len(data) if length is None else length) + data


class Session(unittest.TestCase):
    """One display with a window manager and a tray for every test here. No alert server: the
    lifecycle does not depend on what the page shows."""

    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display()
        cls.addClassCleanup(cls.display.stop)
        cls.display.start()
        cls.display.start_tray()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corlith-lifecycle-")
        self.programs = []
        # Nothing of an earlier test may be left on the tray.
        wait_for(lambda: not tray_icons(self.display), 15, message="an empty tray")

    def tearDown(self):
        for program in self.programs:
            program.stop()
        subprocess.run(["rm", "-rf", self.home])

    # ---- helpers ---------------------------------------------------------------------------

    def program(self, env=None):
        program = harness.Program(self.display, home=self.home)
        if env:
            base = program.env
            program.env = lambda: {**base(), **env}
        self.programs.append(program)
        return program

    def start(self, env=None):
        """The first copy, up: its window shown and its icon in the tray."""
        program = self.program(env).start()
        window = wait_for(lambda: (main_windows(self.display) or [None])[0], 30, message="the main window")
        # The program started is the supervisor; the window and the icon are its client's.
        self.assertEqual(window_pid(self.display, window), program.client_pid())
        wait_for(lambda: self.display.is_viewable(window), 15, message="the window shown")
        icon = wait_for(lambda: (tray_icons(self.display) or [None])[0], 15, message="the tray icon")
        self.assertEqual(window_pid(self.display, icon), program.client_pid())
        return program, window, icon

    def launch(self, *args, cwd=None, timeout=30):
        """Another launch against the same session; its exit status."""
        env = harness.Program(self.display, home=self.home).env()
        return subprocess.run([harness.PROGRAM, *args], env=env, cwd=cwd or self.home, timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).returncode

    def socket_path(self):
        return os.path.join(self.home, "runtime", IDENTIFIER + "-sic")

    def click(self, icon, button):
        x, y = icon_centre(self.display, icon)
        self.display.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)])

    def open_menu(self, icon, pid):
        self.click(icon, 3)
        return wait_for(lambda: popups(self.display, pid, "_NET_WM_WINDOW_TYPE_POPUP_MENU"), 10,
                        message="the tray menu")[0]

    def choose(self, icon, pid, position):
        """Opens the menu and chooses its item at position (1 = top) with the keyboard."""
        self.open_menu(icon, pid)
        self.display.run(["xdotool", "key", *(["Down"] * position), "Return"])

    def hide(self, window):
        self.display.close(window)
        wait_for(lambda: not self.display.is_viewable(window), 10, message="the window hidden")

    def minimize(self, window):
        self.display.minimize(window)
        wait_for(lambda: self.is_minimized(window), 10, message="the window minimized")

    def is_minimized(self, window):
        return "_NET_WM_STATE_HIDDEN" in self.display.net_wm_state(window)

    def in_front(self, window):
        return (self.display.is_viewable(window) and not self.is_minimized(window)
                and self.display.active_window() == window)

    def assert_in_front(self, window, message):
        wait_for(lambda: self.in_front(window), 10, message=message)

    def assert_stays(self, predicate, seconds=1.5, message="the state to hold"):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertTrue(predicate(), message)
            time.sleep(0.1)


class TrayTest(Session):
    def test_icon_tooltip_and_menu(self):
        spy_log = os.path.join(self.home, "gtk-texts.log")
        env = {"LD_PRELOAD": TEXT_SPY, "CORLITH_GTK_TEXT_SPY": spy_log} if TEXT_SPY else None
        program, window, icon = self.start(env)
        pid = program.client_pid()
        self.assertEqual(len(tray_icons(self.display)), 1)

        if TEXT_SPY:
            with open(spy_log) as f:
                texts = [line.rstrip("\n").split("\t", 1) for line in f]
            self.assertEqual([text for what, text in texts if what == "menu-item"], ["Open", "Quit"])
            # No alert server runs here, so the tooltip may go on to say the client is retrying.
            tooltips = [text for what, text in texts if what == "tooltip"]
            self.assertEqual(tooltips[0], PRODUCT_NAME)
            self.assertLessEqual(set(tooltips), {PRODUCT_NAME, PRODUCT_NAME + "\\nNot connected \u2014 retrying"})
        # Hovering shows the tooltip.
        x, y = icon_centre(self.display, icon)
        self.display.run(["xdotool", "mousemove", "10", "500", "mousemove", str(x), str(y), "sleep", "0.2",
                          "mousemove", str(x + 1), str(y)])
        wait_for(lambda: popups(self.display, pid, "_NET_WM_WINDOW_TYPE_TOOLTIP"), 10, message="the tooltip")

        # A right click opens the menu and leaves the window alone, hidden or minimized.
        self.hide(window)
        menu = self.open_menu(icon, pid)
        self.assert_stays(lambda: not self.display.is_viewable(window), message="hidden window shown")
        self.display.run(["xdotool", "key", "Escape"])
        wait_for(lambda: not self.display.is_viewable(menu), 10, message="the menu dismissed")
        self.assert_stays(lambda: not self.display.is_viewable(window), 1, "dismissing the menu acted")

        # The top item is Open: it shows a hidden window in front.
        self.choose(icon, pid, 1)
        self.assert_in_front(window, "the window shown and active after Open")

        # Open restores a minimized window too: the user asked to see it.
        self.minimize(window)
        self.choose(icon, pid, 1)
        self.assert_in_front(window, "the minimized window restored and active after Open")
        self.assertTrue(program.alive())

    def test_left_press_brings_the_window_and_release_opens_the_menu(self):
        program, window, icon = self.start()
        pid = program.client_pid()
        for clicks in ("press then release", "double click"):
            with self.subTest(clicks):
                self.hide(window)
                x, y = icon_centre(self.display, icon)
                self.display.run(["xdotool", "mousemove", str(x), str(y)])
                if clicks == "double click":
                    self.display.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"])
                    self.assert_in_front(window, "the window in front after a double click")
                else:
                    self.display.run(["xdotool", "mousedown", "1"])
                    self.assert_in_front(window, "the window in front while the button is down")
                    self.assertFalse(popups(self.display, pid, "_NET_WM_WINDOW_TYPE_POPUP_MENU"))
                    self.display.run(["xdotool", "mouseup", "1"])
                    wait_for(lambda: popups(self.display, pid, "_NET_WM_WINDOW_TYPE_POPUP_MENU"), 10,
                             message="the menu after the release")
                self.display.run(["xdotool", "key", "Escape"])
                wait_for(lambda: not popups(self.display, pid, "_NET_WM_WINDOW_TYPE_POPUP_MENU"), 10,
                         message="the menu dismissed")
                self.assertTrue(program.alive())
                self.assertEqual(len(tray_icons(self.display)), 1)

    def test_quit_ends_everything_with_status_0(self):
        for state in ("visible", "hidden", "minimized"):
            with self.subTest(state):
                program, window, icon = self.start()
                try:
                    pid = program.client_pid()
                    # The web and network processes are up once the page is.
                    wait_for(lambda: len(process_tree(pid)) >= 3, 30, message="the browser's processes")
                    processes = process_tree(program.process.pid)
                    if state == "hidden":
                        self.hide(window)
                    elif state == "minimized":
                        self.minimize(window)
                    self.choose(icon, pid, 2)
                    self.assertEqual(program.process.wait(15), 0)
                    wait_for(lambda: not tray_icons(self.display), 10, message="the icon gone")
                    wait_for(lambda: not alive(processes), 10, message="no process of the program left")
                    self.assertNotIn("CRITICAL", program.stderr())
                finally:
                    program.stop()


class SingleInstanceTest(Session):
    def test_second_launch_brings_the_running_window_forward(self):
        program, window, icon = self.start()
        elsewhere = tempfile.mkdtemp(prefix="corlith-cwd-")
        self.addCleanup(subprocess.run, ["rm", "-rf", elsewhere])
        cases = [("hidden", self.hide, ()), ("minimized", self.minimize, ("--extra", "a|b c")),
                 ("in front", lambda w: None, ("x",) * 50)]
        for state, make, args in cases:
            with self.subTest(state):
                make(window)
                self.assertEqual(self.launch(*args, cwd=elsewhere), 0)
                self.assert_in_front(window, f"the window in front after a launch while {state}")
                self.assertEqual(tray_icons(self.display), [icon])
                self.assertEqual(main_windows(self.display), [window])
                self.assertTrue(program.alive())

    def test_ten_launches_against_a_running_copy(self):
        program, window, icon = self.start()
        self.hide(window)
        env = harness.Program(self.display, home=self.home).env()
        launches = [subprocess.Popen([harness.PROGRAM, str(i)], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL) for i in range(10)]
        self.assertEqual([p.wait(60) for p in launches], [0] * 10)
        self.assert_in_front(window, "the window in front")
        self.assertEqual(tray_icons(self.display), [icon])
        self.assertEqual(main_windows(self.display), [window])
        self.assertTrue(program.alive())

    def test_ten_launches_with_none_running_leave_one(self):
        programs = [self.program().start() for _ in range(10)]
        wait_for(lambda: sum(p.alive() for p in programs) == 1, 60, message="all but one copy to end")
        survivor = next(p for p in programs if p.alive())
        self.assertEqual([p.process.returncode for p in programs if p is not survivor], [0] * 9)
        window = wait_for(lambda: (main_windows(self.display) or [None])[0], 30, message="the main window")
        self.assertEqual(window_pid(self.display, window), survivor.client_pid())
        wait_for(lambda: len(tray_icons(self.display)) == 1, 15, message="the icon")
        self.assert_stays(lambda: survivor.alive() and len(tray_icons(self.display)) == 1
                          and main_windows(self.display) == [window], 2, "more than one copy left")

    def test_a_killed_copy_leaves_the_next_launch_first(self):
        first, _, _ = self.start()
        processes = process_tree(first.process.pid)
        # The client and its supervisor both, before the supervisor's first restart is due.
        os.kill(first.client_pid(), signal.SIGKILL)
        first.process.send_signal(signal.SIGKILL)
        first.process.wait(10)
        wait_for(lambda: not alive(processes), 15, message="the killed copy's processes gone")
        self.assertTrue(os.path.exists(self.socket_path()), "the killed copy's socket was expected to stay")
        second, window, _ = self.start()
        self.hide(window)
        # It is the first copy now: a further launch hands over to it.
        self.assertEqual(self.launch(), 0)
        self.assert_in_front(window, "the new copy's window in front")
        self.assertTrue(second.alive())

    def test_a_held_lock_without_an_answer_leaves_the_launch_on_its_own(self):
        # A lock held by something that never listens: after a bounded wait the launch runs by itself.
        runtime = os.path.dirname(self.socket_path())
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        with open(os.path.join(runtime, IDENTIFIER + "-sim"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            program, window, _ = self.start()
            self.assert_stays(program.alive, 1, "the launch ended")
            self.assertFalse(os.path.exists(self.socket_path()), "a copy without the lock listens")

    def test_foreign_malformed_and_oversized_messages_change_nothing(self):
        program, window, icon = self.start()
        self.hide(window)
        cwd_and_args = b"/tmp|prog\0"
        messages = {
            "foreign tag": frame(cwd_and_args, tag=HANDOFF_TAG + 1),
            "garbage": b"\xff" * 64,
            "oversized": frame(b"a" * (MAX_HANDOFF_DATA + 1)),
            "length beyond what is sent": frame(cwd_and_args, length=1000),
            "empty": b"",
        }
        for name, data in messages.items():
            with self.subTest(name):
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.settimeout(10)
                    s.connect(self.socket_path())
                    try:
                        s.sendall(data)
                        s.shutdown(socket.SHUT_WR)
                        s.recv(1)
                    except OSError:
                        pass  # refused mid-way: fine
                self.assert_stays(lambda: not self.display.is_viewable(window), 1, f"{name} showed the window")

        # A peer that connects and says nothing must not hold up a real launch.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as silent:
            silent.connect(self.socket_path())
            self.assertEqual(self.launch(), 0)
            self.assert_in_front(window, "the window in front after a launch beside a silent peer")
        self.hide(window)

        if os.geteuid() == 0:
            self.assert_foreign_user_refused(window)
        self.assertTrue(program.alive())
        self.assertEqual(tray_icons(self.display), [icon])

    def assert_foreign_user_refused(self, window):
        # The runtime folder already keeps other users out; opened up here, the peer check still must.
        runtime = os.path.dirname(self.socket_path())
        os.chmod(self.home, 0o711)
        os.chmod(runtime, 0o711)
        os.chmod(self.socket_path(), 0o777)
        sender = textwrap.dedent(f"""
            import socket, struct, sys
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(10)
            s.connect({self.socket_path()!r})
            data = b"/tmp|prog\\0"
            try:
                s.sendall(struct.pack("=II", {HANDOFF_TAG}, len(data)) + data)
                answer = s.recv(1)
            except OSError:
                answer = b""  # closed on us: refused
            sys.exit(3 if answer else 0)
            """)
        result = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                 sys.executable, "-c", sender], stderr=subprocess.PIPE, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, "another user's message was answered: " + result.stderr)
        self.assert_stays(lambda: not self.display.is_viewable(window), 1.5, "another user showed the window")


class LoginTest(Session):
    def test_the_login_outlives_quit(self):
        server = harness.AlertServer().start()
        self.addCleanup(server.stop)
        server.set_session_cookie("kept-over-quit")
        program, window, icon = self.start()
        wait_for(lambda: harness.page_polls(server), 30, interval=0.1, message="the client page")
        self.choose(icon, program.client_pid(), 2)
        self.assertEqual(program.process.wait(15), 0)

        server.set_session_cookie("")
        server.clear_requests()
        self.start()
        first = wait_for(lambda: [r for r in server.requests() if r["path"] == "/ha"], 30,
                         message="the next run's first request")[0]
        self.assertIn("tessaly_session=kept-over-quit", first["cookie"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

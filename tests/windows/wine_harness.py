"""Shared fixture for the Windows tests: a private X display with openbox, the build tree's Wine
prefix, and the Win32 helpers that read what a Windows user or peer would see (winprobe) and the
exit statuses of the programs (winrun). Run as a script, `init-prefix` makes the prefix afresh,
once per test run."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PREFIX = os.environ.get("CORLITH_WINE_PREFIX", "")
PROGRAM = os.environ.get("CORLITH_PROGRAM", "")
# The client the program (a supervisor) starts from beside itself.
CLIENT_PROGRAM = os.environ.get("CORLITH_CLIENT_PROGRAM", "")
SHELL_TEST_PROGRAM = os.environ.get("CORLITH_SHELL_TEST_PROGRAM", "")
WINRUN = os.environ.get("CORLITH_WINRUN", "")
WINPROBE = os.environ.get("CORLITH_WINPROBE", "")

PRODUCT_NAME = "Corlith Tessaly Web Client"
WINDOW_TITLE = "Corlith Tessaly"
IDENTIFIER = "org.corlith.vigilo"
HANDOFF_TAG = 1542


def wait_for(predicate, timeout, interval=0.1, message="condition"):
    """Polls predicate until it returns a truthy value; that value, or AssertionError on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {message}")
        time.sleep(interval)


def read_text(path):
    """A file's text, or nothing while it does not exist yet."""
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def windows_path(path):
    """The path as Wine's Z: drive shows the Unix file system."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# Wine records each ReportEventW call on the debug channels below (its Event Log keeps nothing to read
# back: ReadEventLogW is a stub): the source registered, the event's type and ID, then each insert.
EVENT_LOG_TRACE = "-all,fixme+advapi,+eventlog"
EVENT_TYPES = {0x0001: "error", 0x0002: "warning", 0x0004: "information"}


def _debug_string(text):
    """The text of a debugstr_w L"..." literal: Wine escapes quotes, backslashes, controls and every
    character beyond ASCII (as four hex digits)."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        nxt = text[i + 1]
        if nxt in "0123456789abcdefABCDEF":
            out.append(chr(int(text[i + 1:i + 5], 16)))
            i += 5
        else:
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(nxt, nxt))
            i += 2
    return "".join(out)


def event_log_records(stderr):
    """The events a program reported, read from Wine's trace of its Event Log calls (EVENT_LOG_TRACE):
    [{"source", "type", "id", "strings"}] in the order written."""
    import re
    records, sources = [], {}
    for line in stderr.splitlines():
        thread, _, rest = line.partition(":")
        if m := re.match(r'fixme:advapi:RegisterEventSourceW \(\(null\),L"(.*)"\): stub$', rest):
            sources[thread] = _debug_string(m.group(1))
        elif m := re.match(r"fixme:advapi:ReportEventW \([0-9A-F]+,0x([0-9a-f]{4}),0x[0-9a-f]{4},0x([0-9a-f]{8}),", rest):
            records.append({"source": sources.get(thread), "type": EVENT_TYPES.get(int(m.group(1), 16)),
                            "id": int(m.group(2), 16), "strings": [], "thread": thread})
        elif m := re.match(r'(?:err|warn|trace):eventlog:ReportEventW L"(.*)"$', rest):
            for record in reversed(records):
                if record["thread"] == thread:
                    record["strings"].append(_debug_string(m.group(1)))
                    break
    for record in records:
        del record["thread"]
    return records


class Display:
    """Xvfb on a display number it picks itself, with openbox managing windows."""

    def __init__(self, screen="1600x1200x24"):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.openbox = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=self.name),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                            env=dict(os.environ, DISPLAY=self.name), capture_output=True,
                                            text=True).stdout.count("window id"), 60,
                     message="openbox")
        except BaseException:
            self.close()
            raise

    def close(self):
        for process in (self.openbox, self.xvfb):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class Wine:
    """Runs Windows programs in the build tree's prefix on one display. Closing it ends every process
    of the prefix, so each test class starts from nothing."""

    def __init__(self, display, prefix=None):
        self.display = display
        self.prefix = prefix or PREFIX
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", DISPLAY=display.name,
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.scratch = tempfile.mkdtemp(prefix="corlith-wine-")
        self.launches = []

    def run(self, args, timeout=60):
        """Runs a program to its end. Output goes through files, not pipes: the first program of a
        session starts Wine's server and desktop process, which would hold a pipe open long after it
        ended."""
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            result = subprocess.run(["wine", *args], env=self.env, stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL, timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(result.args, result.returncode, out.read(), err.read())

    def probe(self, *args):
        """winprobe's JSON lines, parsed."""
        result = self.run([WINPROBE, *[str(a) for a in args]])
        return [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]

    def windows(self, **match):
        return [w for w in self.probe("windows") if all(w.get(k) == v for k, v in match.items())]

    def children(self, hwnd):
        return self.probe("children", hwnd)

    def tray_icon(self):
        """The first notification-area icon: Wine shows them in a tray window of its own when the
        desktop has none."""
        for tray in self.windows(**{"class": "__winex11_standalone_tray"}):
            icons = [c for c in self.children(tray["hwnd"]) if c["class"] == "__winex11_tray_icon"]
            if icons:
                return icons[0]
        return None

    def send(self, hwnd, tag, text):
        return self.probe("send", hwnd, tag, text)[0]["answered"]

    def launch(self, program, *args, env=None):
        """Starts program; env adds variables to its environment."""
        launch = Launch(self, program, args, env)
        self.launches.append(launch)
        return launch

    def end_all(self):
        """Ends every process of the prefix, ours and Wine's own."""
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True, timeout=60)
        for launch in self.launches:
            try:
                launch.process.wait(10)
            except subprocess.TimeoutExpired:
                launch.process.kill()
                launch.process.wait()
        self.launches.clear()

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *[str(a) for a in args]], env=self.env, capture_output=True,
                              text=True, timeout=30)

    def x_window(self, title):
        found = self.xdotool("search", "--name", f"^{title}$").stdout.split()
        return found[0] if found else None

    def close(self):
        self.end_all()
        shutil.rmtree(self.scratch, ignore_errors=True)


class Launch:
    """One program started through winrun, its standard output and error kept in files."""

    count = 0

    def __init__(self, wine, program, args, env=None):
        Launch.count += 1
        base = os.path.join(wine.scratch, f"launch{Launch.count}")
        self.status_path = base + ".status"
        self.stdout_path = base + ".out"
        self.stderr_path = base + ".err"
        with open(self.stdout_path, "w") as out, open(self.stderr_path, "w") as err:
            self.process = subprocess.Popen(
                ["wine", WINRUN, windows_path(self.status_path), program, *args],
                env=dict(wine.env, **(env or {})), stdout=out, stderr=err, stdin=subprocess.DEVNULL)

    def status(self):
        """The exit status, once the program has ended; None before."""
        try:
            with open(self.status_path) as status:
                text = status.read().strip()
            return int(text) if text else None
        except FileNotFoundError:
            return None

    def wait(self, timeout=30):
        wait_for(lambda: self.status() is not None, timeout, message="the program to end")
        self.process.wait(timeout)
        return self.status()

    def stdout(self):
        with open(self.stdout_path) as out:
            return out.read()

    def stderr(self):
        with open(self.stderr_path) as err:
            return err.read()


class WineCase(unittest.TestCase):
    """A display and the prefix for the whole class; every process ended after each test."""

    @classmethod
    def setUpClass(cls):
        if not PREFIX or not os.path.isdir(PREFIX):
            raise unittest.SkipTest("no Wine prefix: run the windows_prefix test first")
        cls.display = Display()
        cls.wine = Wine(cls.display)

    @classmethod
    def tearDownClass(cls):
        cls.wine.close()
        cls.display.close()

    def tearDown(self):
        self.wine.end_all()


def init_prefix(prefix=None):
    """A fresh prefix: wineboot without the Mono and Gecko installers, which would ask to download."""
    prefix = prefix or PREFIX
    shutil.rmtree(prefix, ignore_errors=True)
    display = Display()
    try:
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", DISPLAY=display.name,
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        started = time.monotonic()
        subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=240, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, timeout=120)
        print(f"Wine prefix made in {time.monotonic() - started:.1f} s: {prefix}")
    finally:
        display.close()


if __name__ == "__main__":
    if sys.argv[1:] == ["init-prefix"]:
        init_prefix()
    else:
        sys.exit("usage: wine_harness.py init-prefix")

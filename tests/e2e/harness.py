"""Shared fixture for the end-to-end tests: a private X display with a window manager (and, when
asked, a system tray), the alert server emulator with the build's certificate, and the program itself
in a private home. Everything observed is what a user or a peer would see: standard output, exit
statuses, X window properties."""

import ctypes
import hashlib
import json
import unittest
import os
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.request

BUILD_DIR = os.environ.get("CORLITH_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("CORLITH_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
PROGRAM = os.environ.get("CORLITH_PROGRAM", os.path.join(BUILD_DIR, "native", "corlith-tessaly"))
# The port the program was built against (the port of ALERT_SERVER; 48443 in the ci and demo presets).
ALERT_PORT = int(os.environ.get("CORLITH_ALERT_PORT", "48443"))
WINDOW_TITLE = "Corlith Tessaly"


def wait_for(predicate, timeout, interval=0.05, message="condition"):
    """Polls predicate until it returns a truthy value; that value, or AssertionError on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {message}")
        time.sleep(interval)


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def terminate(process, timeout=5):
    """Stops a child we started: SIGTERM, then SIGKILL. Returns its exit status."""
    if process is None or process.poll() is not None:
        return None if process is None else process.returncode
    process.send_signal(signal.SIGTERM)
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait(timeout)


class Display:
    """Xvfb on a free display number, openbox on it, and optionally trayer."""

    def __init__(self, width=1920, height=1200, session_bus=False):
        self.number = self._free_number()
        self._wants_bus = session_bus
        self.name = f":{self.number}"
        self.size = (width, height)
        self._processes = []
        self.xvfb = None
        self.wm = None
        self.tray = None
        self.bus_address = None
        self._bus_runtime = None

    @staticmethod
    def _free_number(first=90):
        for n in range(first, first + 200):
            if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return n
        raise RuntimeError("no free X display number")

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        env.pop("WAYLAND_DISPLAY", None)
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def _start_session_bus(self):
        """With session_bus, a session bus that lives as long as the display, as a desktop session's
        does: for classes whose programs come and go in homes of their own, where a bus autolaunched
        by the first program, and the accessibility bus it starts, would point the programs after it
        into folders that are gone."""
        if not self._wants_bus or os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            return
        self._bus_runtime = tempfile.mkdtemp(prefix="corlith-bus-")
        # No services to start on demand: the tests start what they need (a notification service, a
        # tray watcher) themselves, and an accessibility bus would outlive the programs it served.
        config = os.path.join(self._bus_runtime, "session.conf")
        with open(config, "w", encoding="utf-8") as out:
            out.write("<busconfig><type>session</type>"
                      f"<listen>unix:dir={self._bus_runtime}</listen><auth>EXTERNAL</auth>"
                      "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
                      "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>")
        env = dict(os.environ, XDG_RUNTIME_DIR=self._bus_runtime)
        bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._processes.append(bus)
        self.bus_address = bus.stdout.readline().decode().strip()

    def start(self, window_manager=True):
        w, h = self.size
        for attempt in range(5):
            self.xvfb = subprocess.Popen(
                ["Xvfb", self.name, "-screen", "0", f"{w}x{h}x24", "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_for(lambda: self.xvfb.poll() is not None or (
                    os.path.exists(f"/tmp/.X11-unix/X{self.number}") and self._responds()), 15,
                    message=f"Xvfb on {self.name}")
            except AssertionError:
                terminate(self.xvfb)
                raise
            if self.xvfb.poll() is None:
                break
            # Another run took this display number first: try the next free one.
            self.number = self._free_number(self.number + 1)
            self.name = f":{self.number}"
        else:
            raise AssertionError("Xvfb did not start")
        self._processes.append(self.xvfb)
        self._start_session_bus()
        if window_manager:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._processes.append(self.wm)
            wait_for(lambda: self.root_property("_NET_SUPPORTING_WM_CHECK"), 15, message="openbox")
        return self

    def start_tray(self):
        """An XEmbed system tray (trayer) docked on the screen."""
        self.tray = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
             "--heighttype", "pixel", "--height", "32", "--SetDockType", "true"],
            env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._processes.append(self.tray)
        wait_for(lambda: "_NET_SYSTEM_TRAY" in self.run(["xprop", "-root"], check=False)
                 or self._tray_selection_owned(), 15, message="trayer")
        return self.tray

    def _tray_selection_owned(self):
        out = self.run(["xdotool", "search", "--classname", "trayer"], check=False)
        return bool(out.strip())

    def _responds(self):
        return subprocess.run(["xprop", "-root", "-display", self.name], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def run(self, argv, check=True):
        result = subprocess.run(argv, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(argv)} failed: {result.stderr.strip()}")
        return result.stdout

    def root_property(self, name):
        out = self.run(["xprop", "-root", name], check=False)
        return "" if "not found" in out or "no such atom" in out else out.strip()

    def stop(self):
        for process in reversed(self._processes):
            terminate(process)
        self._processes.clear()
        if self._bus_runtime:
            shutil.rmtree(self._bus_runtime, ignore_errors=True)

    # ---- windows -------------------------------------------------------------------------

    def find_windows(self, title=WINDOW_TITLE, pid=None, only_visible=False):
        """Top-level windows whose title is exactly title (xdotool's own match ignores case), of the
        process pid or one it started: the program's window belongs to the client its supervisor
        started."""
        argv = ["xdotool", "search"]
        if only_visible:
            argv.append("--onlyvisible")
        argv += ["--name", "."]
        found = [int(w) for w in self.run(argv, check=False).split()]
        found = [w for w in found if self.title(w) == title]
        if pid is not None:
            owners = process_tree(pid)
            found = [w for w in found if self.window_pid(w) in owners]
        return found

    def window_pid(self, window):
        out = self.run(["xprop", "-id", str(window), "_NET_WM_PID"], check=False)
        return int(out.split("=")[1]) if "=" in out else None

    def title(self, window):
        out = self.run(["xprop", "-id", str(window), "_NET_WM_NAME"], check=False)
        if "=" not in out:
            return None
        return json.loads(out.split("=", 1)[1].strip())

    def wait_window(self, title=WINDOW_TITLE, pid=None, timeout=30):
        return wait_for(lambda: (self.find_windows(title, pid) or [None])[0], timeout,
                        message=f"a window titled {title!r}")

    def net_wm_state(self, window):
        out = self.run(["xprop", "-id", str(window), "_NET_WM_STATE"], check=False)
        if "=" not in out:
            return set()
        return {atom.strip() for atom in out.split("=", 1)[1].split(",") if atom.strip()}

    def is_above(self, window):
        return "_NET_WM_STATE_ABOVE" in self.net_wm_state(window)

    def wm_state(self, window):
        """ICCCM WM_STATE: 'Normal', 'Iconic', 'Withdrawn' (or '' when unset)."""
        out = self.run(["xprop", "-id", str(window), "WM_STATE"], check=False)
        for line in out.splitlines():
            if "window state:" in line:
                return line.split(":", 1)[1].strip()
        return ""

    def is_viewable(self, window):
        out = self.run(["xwininfo", "-id", str(window)], check=False)
        return "Map State: IsViewable" in out

    def active_window(self):
        out = self.run(["xdotool", "getactivewindow"], check=False).strip()
        return int(out) if out.isdigit() else None

    def geometry(self, window):
        """Inner size of the client window: (width, height)."""
        out = self.run(["xwininfo", "-id", str(window)])
        fields = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        return int(fields["Width"]), int(fields["Height"])

    def _cardinal(self, argv):
        out = self.run(argv, check=False)
        value = out.split("=", 1)[1].strip() if "=" in out else ""
        return int(value) if value.isdigit() else None

    def current_desktop(self):
        """The desktop the user is on (_NET_CURRENT_DESKTOP, counted from 0)."""
        return self._cardinal(["xprop", "-root", "_NET_CURRENT_DESKTOP"])

    def desktop_of(self, window):
        """The desktop the window manager has put window on (_NET_WM_DESKTOP), or None."""
        return self._cardinal(["xprop", "-id", str(window), "_NET_WM_DESKTOP"])

    def set_desktops(self, count):
        self.run(["xdotool", "set_num_desktops", str(count)])
        wait_for(lambda: self._cardinal(["xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"]) == count, 5,
                 message=f"{count} desktops")

    def switch_desktop(self, desktop):
        """What a user's pager or keyboard shortcut does."""
        self.run(["xdotool", "set_desktop", str(desktop)])
        wait_for(lambda: self.current_desktop() == desktop, 5, message=f"the user on desktop {desktop}")

    def send_to_desktop(self, window, desktop):
        """What a user's 'move to desktop' does."""
        self.run(["xdotool", "set_desktop_for_window", str(window), str(desktop)])
        wait_for(lambda: self.desktop_of(window) == desktop, 5, message=f"the window on desktop {desktop}")

    def minimize(self, window):
        self.run(["xdotool", "windowminimize", "--sync", str(window)])

    def activate(self, window):
        self.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)

    def close(self, window):
        """What the close button does: the window manager sends WM_DELETE_WINDOW."""
        send_delete_window(self.name, window)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_delete_window(display_name, window):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise AssertionError(f"cannot open display {display_name}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int)]


def window_pixels(display_name, window):
    """A digest of what the X server shows in window (a tray icon, as the user sees it)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
        [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
    connection = x11.XOpenDisplay(display_name.encode())
    try:
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not x11.XGetGeometry(connection, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                ctypes.byref(width), ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth)):
            return None
        width, height = width.value, height.value
        image = x11.XGetImage(connection, window, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * height)
        return hashlib.sha256(data).hexdigest()
    finally:
        x11.XCloseDisplay(connection)


class AlertServer:
    """tools/alert-server on the port the program was built against, plus a plain-HTTP and a second
    HTTPS listener for refusal checks."""

    def __init__(self, alerts=(), port=ALERT_PORT):
        self.port = port
        self.http_port = free_port()
        self.alt_port = free_port()
        self.alerts = list(alerts)
        self.process = None
        self.output = []
        cert_dir = os.path.join(BUILD_DIR, "alert-server")
        self.cert = os.path.join(cert_dir, "cert.pem")
        self.key = os.path.join(cert_dir, "key.pem")
        self._ssl = ssl.create_default_context(cafile=self.cert)

    def start(self, timeout=15, port_wait=180):
        """Starts the server; while another copy holds the fixed port (another build tree's tests on
        this machine), waits for it to be released."""
        deadline = time.monotonic() + port_wait
        while True:
            try:
                return self._start(timeout)
            except AssertionError:
                busy = any("EADDRINUSE" in line for line in self.output)
                if not busy or time.monotonic() >= deadline:
                    raise
                self.output = []
                time.sleep(1)

    def _start(self, timeout):
        argv = ["node", os.path.join(SOURCE_DIR, "tools", "alert-server", "server.js"), "--port",
                str(self.port), "--cert", self.cert, "--key", self.key, "--http-port", str(self.http_port),
                "--alt-port", str(self.alt_port)]
        for alert in self.alerts:
            argv += ["--alert", alert]
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, bufsize=1)
        ready = threading.Event()

        def read():
            for line in self.process.stdout:
                self.output.append(line.rstrip("\n"))
                if line.strip() == "ready":
                    ready.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        deadline = time.monotonic() + timeout
        while not ready.wait(0.1):
            if self.process.poll() is not None or time.monotonic() >= deadline:
                break
        if not ready.is_set():
            terminate(self.process)
            reader.join(2)
            raise AssertionError("alert server did not start:\n" + "\n".join(self.output))
        return self

    def stop(self):
        terminate(self.process)

    def _command(self, line, answer):
        """A line on the server's standard input; waits for its answer on standard output."""
        seen = len(self.output)
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        wait_for(lambda: answer in self.output[seen:], 15, message=f"the server to say {answer!r}")

    def set_feed(self, feed):
        """The client page served from now on: "lives" (refreshes every 500 ms), "dies" (stops
        refreshing at its first failed request) or "quiet" (asks once, then never again)."""
        self._command(f"feed {feed}", f"feed {feed}")

    def go_away(self):
        """The server gone while its page is shown: the page's port refuses every connection (the
        control API goes with it)."""
        self._command("stop", f"stopped {self.port}")

    def come_back(self, alerts=()):
        """The server back on its port, with alerts posted while it was away."""
        for name in alerts:
            self.process.stdin.write(f"add {name}\n")
        self._command("start", f"listening {self.port} https")

    def url(self, path):
        return f"https://localhost:{self.port}{path}"

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url(path), data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self._ssl, timeout=10) as response:
            return json.loads(response.read() or b"null")

    def add_alert(self, name, geo=None):
        return self._call("POST", "/control/alerts", {"name": name, "geo": geo or ""})

    def remove_alert(self, name):
        return self._call("DELETE", "/control/alerts/" + urllib.request.quote(name, safe=""))

    def clear_alerts(self):
        return self._call("DELETE", "/control/alerts")

    def eval(self, script, target=""):
        """Queues a script that the next polling page whose address contains target runs; it gets
        report(value) to send results back."""
        return self._call("POST", "/control/eval", {"script": script, "target": target})

    def reports(self):
        return self._call("GET", "/control/reports")

    def clear_reports(self):
        return self._call("DELETE", "/control/reports")

    def requests(self):
        return self._call("GET", "/control/requests")

    def clear_requests(self):
        return self._call("DELETE", "/control/requests")

    def set_failure(self, mode, status=502):
        """"down" drops every page request, "status" answers them with status, "none" heals."""
        return self._call("POST", "/control/failure", {"mode": mode, "status": status})

    def set_session_cookie(self, value):
        """The start address then sets a lasting session cookie with this value."""
        return self._call("POST", "/control/session", {"value": value})

    def hang_page(self):
        """The client page's next refresh runs an endless script."""
        return self._call("POST", "/control/hang", {})

    def wait_report(self, predicate=lambda r: True, timeout=15):
        return wait_for(lambda: next((r for r in self.reports() if predicate(r)), None), timeout,
                        interval=0.1, message="a report from the page")

    def run_in_page(self, script, target="tessaly.html", timeout=15):
        """Runs script in the client page and waits for its report; script must call report()."""
        tag = f"t{time.monotonic_ns()}"
        wrapped = ("return Promise.resolve((async function (report) {" + script + "})("
                   "function (v) { return report({tag: '" + tag + "', value: v}); }))"
                   ".catch(function (e) { return report({tag: '" + tag + "', error: String(e)}); });")
        self.eval(wrapped, target)
        found = self.wait_report(lambda r: isinstance(r.get("value"), dict) and r["value"].get("tag") == tag,
                                 timeout)
        return found["value"]


class Program:
    """The program in a private home: stdout lines are collected as they come, with their time."""

    def __init__(self, display, home=None, program=PROGRAM):
        self.display = display
        self.program = program
        self._own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="corlith-e2e-")
        self.process = None
        self.lines = []  # (monotonic time, text)
        self._lock = threading.Lock()
        self.stderr_path = os.path.join(self.home, "stderr.log")

    @property
    def data_home(self):
        return os.path.join(self.home, ".local", "share")

    def env(self):
        env = self.display.env()
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            # No accessibility bus here; without this GTK waits for one on start.
            "NO_AT_BRIDGE": "1",
        })
        return env

    def start(self, args=()):
        self.started_at = time.monotonic()
        self._stderr = open(self.stderr_path, "ab")
        self.process = subprocess.Popen([self.program, *args], env=self.env(), stdout=subprocess.PIPE,
                                        stderr=self._stderr, stdin=subprocess.DEVNULL)

        def read():
            for raw in self.process.stdout:
                with self._lock:
                    self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))

        self._reader = threading.Thread(target=read, daemon=True)
        self._reader.start()
        return self

    def output(self):
        with self._lock:
            return [text for _, text in self.lines]

    def wait_line(self, text, timeout, after=0.0):
        """The time the line text appeared (at or after the monotonic time after)."""
        def seen():
            with self._lock:
                return next((t for t, line in self.lines if line == text and t >= after), None)
        return wait_for(seen, timeout, interval=0.02, message=f"stdout line {text!r}")

    def count(self, text):
        return sum(1 for line in self.output() if line == text)

    def stderr(self):
        try:
            with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def client_pid(self, timeout=30):
        """The pid of the client the started program (its supervisor) runs now: the process that owns
        the window and the tray icon."""
        return wait_for(lambda: client_of(self.process.pid), timeout, message="the client process")

    def stop(self):
        status = terminate(self.process)
        if getattr(self, "_stderr", None):
            self._stderr.close()
        return status

    def cleanup(self):
        self.stop()
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)


def with_text_spy(program, log):
    """Has program record, through the text spy preloaded into it (tests/e2e/gtk_text_spy.c), the texts
    it hands GTK and what its not-connected page shows; does nothing when the spy is not built."""
    spy = os.environ.get("CORLITH_GTK_TEXT_SPY_LIB", "")
    if spy:
        base = program.env
        program.env = lambda: {**base(), "LD_PRELOAD": spy, "CORLITH_GTK_TEXT_SPY": log}
    return program


def spy_records(log, what):
    """The texts the spy recorded under what ("tooltip", "menu-item", "page"), oldest first."""
    try:
        with open(log, encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t", 1)[1] for line in f if line.startswith(what + "\t")]
    except FileNotFoundError:
        return []


def process_tree(pid):
    """pid and its descendants that are still alive (zombies do not count)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        if fields[0] != "Z":
            parents[int(entry)] = int(fields[1])
    found, todo = set(), [pid]
    while todo:
        p = todo.pop()
        if p in parents and p not in found:
            found.add(p)
            todo.extend(child for child, parent in parents.items() if parent == p)
    return found


CLIENT_NAME = "corlith-tessaly-client"


def client_of(supervisor):
    """The supervisor's child that runs the client, or None while there is none."""
    for pid in process_tree(supervisor) - {supervisor}:
        try:
            with open(f"/proc/{pid}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            exe = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
        except OSError:
            continue
        if parent == supervisor and exe == CLIENT_NAME:
            return pid
    return None


def alert_line(name):
    return f"[VigiloGuard] Alert: {name}"


def page_polls(server, since=0.0):
    """Requests of the client page's own refresh (it asks every 500 ms) made after since (ms epoch)."""
    return [r for r in server.requests() if r["path"] == "/api/state" and r["time"] >= since]


class ProgramCase(unittest.TestCase):
    """One display, alert server and program per test class; tests of a class share them. A class
    whose tests leave the program in a state the next one must not inherit (a page taken away, a
    restore still due) sets program_per_test: each of its tests then starts a program of its own."""

    alerts = ()
    with_tray = False
    program_per_test = False
    # Added to the program's environment.
    program_env = {}

    @classmethod
    def setUpClass(cls):
        cls.display = cls.server = cls.program = None
        try:
            cls.display = Display().start()
            if cls.with_tray:
                cls.display.start_tray()
            cls.server = AlertServer(cls.alerts).start()
            if not cls.program_per_test:
                cls._start_program(cls)
        except BaseException:
            cls.tearDownClass()
            raise

    def setUp(self):
        if self.program_per_test:
            self.addCleanup(self._stop_program)
            self._start_program(self)

    def _stop_program(self):
        if self.program:
            self.program.cleanup()
            self.program = None

    @staticmethod
    def _start_program(owner):
        since = time.time() * 1000
        owner.program = owner.make_program()
        if owner.program_env:
            base, added = owner.program.env, owner.program_env
            owner.program.env = lambda: {**base(), **added}
        owner.program.start()
        owner.window = owner.display.wait_window(pid=owner.program.process.pid)
        # The client page is up once its own refresh reaches the server.
        wait_for(lambda: page_polls(owner.server, since), 30, interval=0.1, message="the client page")

    @classmethod
    def make_program(cls):
        return Program(cls.display)

    @classmethod
    def tearDownClass(cls):
        if cls.program:
            cls.program.cleanup()
        if cls.server:
            cls.server.stop()
        if cls.display:
            cls.display.stop()

    def diagnostics(self):
        return "stdout: %r\nstderr: %s" % (self.program.output(), self.program.stderr()[-2000:])

    def wait_not_above(self, timeout=10):
        wait_for(lambda: not self.display.is_above(self.window), timeout, message="the pin to be released")

    def show_again(self):
        """Brings the window back (an alert does) and waits out its pin, for tests needing a plain
        visible window."""
        if self.display.is_viewable(self.window) and self.display.wm_state(self.window) == "Normal":
            return
        name = f"Restore {time.monotonic_ns()}"
        since = time.monotonic()
        self.server.add_alert(name)
        self.program.wait_line(alert_line(name), 10, after=since)
        self.server.remove_alert(name)
        wait_for(lambda: self.display.is_viewable(self.window), 10, message="the window to be shown")
